// Control commands as typed on standard input: what each does and the complaint for a bad one.

#include <gtest/gtest.h>

#include "tools/pa-sim/sim_control.h"

namespace {

class SimControlTest : public testing::Test {
  protected:
    SimControlTest()
        : logins_(LoginSettings{}),
          desk_(Directory{}),
          control_(faults_, logins_, desk_,
                   ListenerControl{[this](std::optional<double> seconds) {
                                       // std::to_string writes six decimals, so "down 2.5" is
                                       // noted as "down 2.500000"; without a value the note is
                                       // plain "down".
                                       calls_.push_back(seconds ? "down " + std::to_string(*seconds)
                                                                : "down");
                                       return std::string("going down");
                                   },
                                   [this] {
                                       calls_.push_back("up");
                                       return std::string("going up");
                                   },
                                   [this] {
                                       calls_.push_back("quit");
                                       return std::string("quitting");
                                   }}) {}

    ControlOutcome Run(const std::string& line) { return control_.Run(SplitWords(line)); }

    FaultTable faults_;
    LoginRegistry logins_;
    MicDesk desk_;
    std::vector<std::string> calls_;
    SimControl control_;
};

TEST_F(SimControlTest, CommandsDoWhatTheySay) {
    EXPECT_EQ(Run("fault stop_mic delay=1.5,times=2").message,
              "stop_mic now answers delay=1.5,times=2");
    EXPECT_EQ(DescribeFault(faults_.Snapshot()[static_cast<std::size_t>(Endpoint::StopMic)]),
              "delay=1.5,times=2");
    // Spaces before, between and after the words do not count, and "all" sets every path at once.
    EXPECT_EQ(Run("  fault   all   close ").message, "every path now answers close");
    EXPECT_EQ(Run("down").message, "going down");
    EXPECT_EQ(Run("down 2.5").message, "going down");
    EXPECT_EQ(Run("up").message, "going up");
    EXPECT_EQ(Run("quit").message, "quitting");
    EXPECT_EQ(calls_, (std::vector<std::string>{"down", "down 2.500000", "up", "quit"}));
    EXPECT_EQ(Run("reset").message, "no faults, no logins, no talking");
    // The "all" command above left every path on close, so "ok" here shows that reset really
    // cleared the table.
    EXPECT_EQ(DescribeFault(faults_.Snapshot()[0]), "ok");
    const ControlOutcome state = Run("state");
    EXPECT_TRUE(state.ok);
    EXPECT_EQ(state.state["faults"]["zones"].asString(), "ok");
    EXPECT_EQ(state.state["live_tokens"].asUInt(), 0u);
}

TEST_F(SimControlTest, BadCommandsSayWhyAndChangeNothing) {
    // The same list is the whole answer to "help" and the tail of the complaint about an unknown
    // command, so a new command changes both.
    const std::string commands =
        "commands: fault PATH FAULT, down [SECONDS], up, revoke, reset, state, quit, help";
    const std::pair<const char*, std::string> cases[] = {
        {"fault zones", "fault wants a path and a fault: fault zones refuse"},
        {"fault tones ok", "unknown path \"tones\""},
        {"fault zones loud",
         "unknown fault \"loud\" (ok, refuse[=CODE], empty, garbage, status500, silent, close, "
         "delay=SECONDS, huge, deep, gzip)"},
        {"down soon", "down wants seconds above 0, not \"soon\""},
        {"down 0", "down wants seconds above 0, not \"0\""},
        {"down 1 2", "down takes at most one value: down 5"},
        {"up now", "up takes no value"},
        {"revoke all", "revoke takes no value"},
        {"restart", "unknown command \"restart\"; " + commands},
    };
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.first);
        const ControlOutcome outcome = Run(bad.first);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.message, bad.second);
    }
    // Four of the bad lines begin with "down" or "up"; their values must be refused before a
    // listener action is called.
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(Run("help").message, commands);
}

}  // namespace
