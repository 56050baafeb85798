// The simulator's command line: what each flag sets, and the exact complaint for a bad one.

#include <gtest/gtest.h>

#include "tools/pa-sim/sim_options.h"

namespace {

// For arguments that should be accepted. A refusal fails the test and prints the parser's own
// complaint, and the options are returned all the same.
SimOptions Parse(const std::vector<std::string>& args) {
    SimOptions options;
    std::string error;
    EXPECT_TRUE(ParseSimOptions(args, options, error)) << error;
    return options;
}

TEST(SimOptions, DefaultsListenOnLoopbackPort8086WithTheUsualLogin) {
    const SimOptions options = Parse({});
    EXPECT_EQ(options.host, "127.0.0.1");
    EXPECT_EQ(options.port, 8086);
    EXPECT_FALSE(options.allowRemote);
    EXPECT_EQ(options.authName, "vkad");
    EXPECT_EQ(options.userNum, 5806);
    EXPECT_EQ(options.tokenLifetimeSeconds, 3600);
    EXPECT_TRUE(options.faults.empty());
    // Zero stands for a simulator that is up from the start. The flag itself refuses 0, as the
    // table of bad arguments shows, so this value comes from the default.
    EXPECT_EQ(options.startDownSeconds, 0);
    EXPECT_EQ(options.timestamps, TimestampStyle::Clock);
    EXPECT_TRUE(options.readStdin);
    EXPECT_TRUE(options.directoryPath.empty());
    // One request per connection means that the server closes after a single reply. The idle time
    // beside it matters once this number is raised.
    EXPECT_EQ(options.keepAliveRequests, 1);
    EXPECT_EQ(options.keepAliveIdleSeconds, 5);
}

TEST(SimOptions, EveryFlagTakesItsValueSeparateOrAfterAnEqualsSign) {
    // The two forms are mixed on purpose. In "--fault=all=delay=0.5" the first equals sign ends
    // the flag and the second ends the path, which leaves "delay=0.5" as the fault. In the
    // separate form "zones=refuse=401,times=2" the first sign already ends the path.
    // "--user-num=-7" shows that a negative number is accepted, and that its minus sign is not
    // taken for a new flag.
    const SimOptions options = Parse({"--listen",
                                      "127.0.0.2:9000",
                                      "--directory=dir.json",
                                      "--auth-name",
                                      "ops",
                                      "--user-num=-7",
                                      "--token-lifetime",
                                      "5",
                                      "--fault",
                                      "zones=refuse=401,times=2",
                                      "--fault=all=delay=0.5",
                                      "--start-down",
                                      "1.5",
                                      "--timestamps=elapsed",
                                      "--record-grants",
                                      "grants.txt",
                                      "--no-stdin",
                                      "--keep-alive",
                                      "100",
                                      "--keep-alive-idle=30"});
    EXPECT_EQ(options.host, "127.0.0.2");
    EXPECT_EQ(options.port, 9000);
    EXPECT_EQ(options.directoryPath, "dir.json");
    EXPECT_EQ(options.authName, "ops");
    EXPECT_EQ(options.userNum, -7);
    EXPECT_EQ(options.tokenLifetimeSeconds, 5);
    // An assertion, because the lines below index the list and must not run when it is shorter.
    ASSERT_EQ(options.faults.size(), 2u);
    // A repeated --fault adds to the list, in the order of the command line, and does not replace
    // the one before.
    EXPECT_EQ(options.faults[0].endpoint, Endpoint::Zones);
    EXPECT_EQ(DescribeFault(options.faults[0].fault), "refuse=401,times=2");
    // "all" is held as an empty endpoint, the same form in which FaultTable::Set takes a fault for
    // the whole API.
    EXPECT_FALSE(options.faults[1].endpoint.has_value());
    EXPECT_EQ(DescribeFault(options.faults[1].fault), "delay=0.5");
    // Comparing doubles with EXPECT_EQ works here because 1.5 has an exact binary form.
    EXPECT_EQ(options.startDownSeconds, 1.5);
    EXPECT_EQ(options.timestamps, TimestampStyle::Elapsed);
    EXPECT_EQ(options.grantsFile, "grants.txt");
    EXPECT_FALSE(options.readStdin);
    EXPECT_EQ(options.keepAliveRequests, 100);
    EXPECT_EQ(options.keepAliveIdleSeconds, 30);
}

TEST(SimOptions, ListenTakesIpv6LiteralsAndPortZero) {
    // The brackets keep the colons of the address apart from the one before the port, and they are
    // not part of the stored host. Port 0 asks the system for a free port.
    SimOptions options = Parse({"--listen", "[::1]:0"});
    EXPECT_EQ(options.host, "::1");
    EXPECT_EQ(options.port, 0);
    options = Parse({"--listen", "0.0.0.0:8086", "--allow-remote"});
    EXPECT_EQ(options.host, "0.0.0.0");
    EXPECT_TRUE(options.allowRemote);
}

TEST(SimOptions, FaultsMayNameTheWholePath) {
    // The whole path leads to the same endpoint as its short name: "/manual/api/pa/stop_mic" and
    // "stop_mic" both mean Endpoint::StopMic.
    const SimOptions options = Parse({"--fault", "/manual/api/pa/stop_mic=close"});
    ASSERT_EQ(options.faults.size(), 1u);
    EXPECT_EQ(options.faults[0].endpoint, Endpoint::StopMic);
    EXPECT_EQ(options.faults[0].fault.kind, FaultKind::Close);
}

// One refused command line and the complete complaint expected for it.
struct BadLine {
    std::vector<std::string> args;
    std::string error;
};

TEST(SimOptions, BadArgumentsAreNamedInOneLine) {
    // The part that the --listen complaints have in common; a row adds its own value in quotes.
    const std::string listenForm =
        "--listen wants HOST:PORT with an IP address, such as 127.0.0.1:8086 or [::1]:8086, "
        "not ";
    const BadLine cases[] = {
        {{"--bogus"}, "unknown argument \"--bogus\" (see --help)"},
        {{"extra"}, "unknown argument \"extra\" (see --help)"},
        {{"--listen"}, "--listen needs a value"},
        {{"--listen", "localhost:8086"}, listenForm + "\"localhost:8086\""},
        {{"--listen", "127.0.0.1"}, listenForm + "\"127.0.0.1\""},
        {{"--listen", "127.0.0.1:65536"}, listenForm + "\"127.0.0.1:65536\""},
        {{"--listen", "127.0.0.1:+80"}, listenForm + "\"127.0.0.1:+80\""},
        {{"--listen", "[::1]8086"}, listenForm + "\"[::1]8086\""},
        {{"--listen", "192.168.1.5:8086"},
         "refusing to listen on 192.168.1.5, which is not a loopback address; add "
         "--allow-remote to do so"},
        {{"--listen", "[::]:8086"},
         "refusing to listen on ::, which is not a loopback address; add --allow-remote to do "
         "so"},
        {{"--allow-remote=yes"}, "--allow-remote takes no value"},
        {{"--directory", ""}, "--directory needs a file name"},
        {{"--user-num", "12abc"}, "--user-num wants a whole number, not \"12abc\""},
        {{"--user-num", "4294967296"}, "--user-num wants a whole number, not \"4294967296\""},
        {{"--token-lifetime", "0"},
         "--token-lifetime wants whole seconds from 1 to 31536000, not \"0\""},
        {{"--token-lifetime", "1.5"},
         "--token-lifetime wants whole seconds from 1 to 31536000, not \"1.5\""},
        {{"--fault", "zones"},
         "--fault wants PATH=FAULT, such as zones=refuse or all=delay=2, not \"zones\""},
        {{"--fault", "tones=ok"},
         "--fault: unknown path \"tones\" (all, regappid, gettoken, call_stations, "
         "subsystems, zones, start_mic, stop_mic)"},
        {{"--fault", "zones=boom"},
         "--fault zones=boom: unknown fault \"boom\" (ok, refuse[=CODE], empty, garbage, "
         "status500, silent, close, delay=SECONDS, "
         "huge, deep, gzip)"},
        {{"--start-down", "0"}, "--start-down wants seconds above 0 (at most 86400), not \"0\""},
        {{"--timestamps", "utc"}, "--timestamps wants clock, elapsed or none, not \"utc\""},
        {{"--record-grants="}, "--record-grants needs a file name"},
        {{"--keep-alive", "0"},
         "--keep-alive wants requests per connection from 1 to 1000000, not \"0\""},
        {{"--keep-alive", "2x"},
         "--keep-alive wants requests per connection from 1 to 1000000, not \"2x\""},
        {{"--keep-alive-idle", "0"},
         "--keep-alive-idle wants whole seconds from 1 to 3600, not \"0\""},
        {{"--keep-alive-idle=3601"},
         "--keep-alive-idle wants whole seconds from 1 to 3600, not \"3601\""},
    };
    for (const BadLine& bad : cases) {
        SCOPED_TRACE(bad.args.front());
        SimOptions options;
        // A value that differs from the default 8086, so the check below notices options that were
        // reset to their defaults as well as options that were partly filled in.
        options.port = 1;
        std::string error;
        EXPECT_FALSE(ParseSimOptions(bad.args, options, error));
        EXPECT_EQ(error, bad.error);
        EXPECT_EQ(options.port, 1) << "a failed parse leaves the options alone";
    }
}

TEST(SimOptions, LoopbackMeans127Slash8AndColonColonOne) {
    EXPECT_TRUE(IsLoopbackAddress("127.0.0.1"));
    EXPECT_TRUE(IsLoopbackAddress("127.255.0.9"));
    EXPECT_TRUE(IsLoopbackAddress("::1"));
    EXPECT_FALSE(IsLoopbackAddress("128.0.0.1"));
    EXPECT_FALSE(IsLoopbackAddress("0.0.0.0"));
    EXPECT_FALSE(IsLoopbackAddress("::"));
    EXPECT_FALSE(IsLoopbackAddress("::ffff:127.0.0.1"));
    EXPECT_FALSE(IsLoopbackAddress("localhost"));
}

}  // namespace
