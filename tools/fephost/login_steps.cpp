#include "tools/fephost/login_steps.h"

#include <chrono>
#include <optional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Longer than the plug-in's 8-second exchange bound, so that a slow exchange still ends
// with its own outcome rather than with ours.
constexpr std::chrono::seconds kExchangeWait(10);
// An outcome line follows its link report at once, on the same thread; an answered exchange
// without one is known when the next exchange reports, or after this quiet spell.
constexpr std::chrono::seconds kOutcomeWait(2);

// The log texts, as fephost shows them (UTF-8), that tell an exchange's outcome.
struct Exchange {
    const char* name;
    const char* successPrefix;  // the whole outcome of a success
    const char* refusalPrefix;  // followed by the server's message and code; null for a poll
    const char* emptyReplyLine;
    const char* ownPrefix;  // other lines of this exchange, after "RTU[n] "; null for a poll
};

const std::vector<Exchange>& Exchanges() {
    static const std::vector<Exchange> exchanges{
        {"registration", "regappid success", "regappid occured error, ", "appid_callback is NULL!",
         "regappid: "},
        {"token", "success_tokenid", "gettoken occured error, ", "token_callback is NULL!",
         "gettoken: "},
        {"call_stations", "Num of call_stations is ", nullptr, "call_stations_callback is NULL!",
         nullptr},
        {"subsystems", "Num of subsystems is ", nullptr, "subsystems_callback is NULL!", nullptr},
        {"zones", "Num of zones id ", nullptr, "zones_callback is NULL!", nullptr},
    };
    return exchanges;
}

constexpr char kReasonLabel[] =
    "\xE5\xA4\xB1\xE8\xB4\xA5\xE7\x90\x86\xE7\x94\xB1\xEF\xBC\x9A";      // 失败理由：
constexpr char kCodeLabel[] = ", \xE4\xBB\xA3\xE7\xA0\x81\xEF\xBC\x9A";  // ", 代码："
constexpr char kTlsFailurePrefix[] = "TLS link to the PA server failed: ";
// The plug-in's line at the start of a spell without replies, and its end.
constexpr char kOutagePrefix[] = "link to the PA server down: ";
constexpr char kOutageSuffix[] = "; said once until it answers again";

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The text after "RTU[n] ", or the whole text when it does not start so.
std::string AfterRtu(const std::string& text) {
    if (!StartsWith(text, "RTU[")) return text;
    const std::size_t close = text.find("] ");
    return close == std::string::npos ? text : text.substr(close + 2);
}

// "code C, message "M"" from the plug-in's refusal line.
std::string RefusalText(const std::string& line) {
    const std::size_t reason = line.find(kReasonLabel);
    const std::size_t code = line.rfind(kCodeLabel);
    if (reason == std::string::npos || code == std::string::npos || code < reason) return line;
    const std::size_t messageStart = reason + sizeof kReasonLabel - 1;
    return "code " + line.substr(code + sizeof kCodeLabel - 1) + ", message \"" +
           line.substr(messageStart, code - messageStart) + "\"";
}

enum class Verdict { kOk, kFailed, kUndecided };

// What a log line says about `exchange` once its report came, with the line to print.
Verdict Judge(const Exchange& exchange, const std::string& text, std::string& line) {
    const std::string name = exchange.name;
    const std::string own = AfterRtu(text);
    if (StartsWith(own, exchange.successPrefix)) {
        if (exchange.refusalPrefix != nullptr) {
            line = name + ": ok granted (the plug-in keeps it; never shown)";
        } else {
            line = name + ": ok " + own.substr(std::string(exchange.successPrefix).size()) +
                   " entries";
        }
        return Verdict::kOk;
    }
    if (exchange.refusalPrefix != nullptr && StartsWith(own, exchange.refusalPrefix)) {
        line = name + ": FAILED refused by the PA server: " + RefusalText(own);
        return Verdict::kFailed;
    }
    if (own == exchange.emptyReplyLine) {
        line = name + ": FAILED the PA server's reply was empty";
        return Verdict::kFailed;
    }
    if (exchange.ownPrefix != nullptr && StartsWith(own, exchange.ownPrefix)) {
        line = name + ": FAILED " + own;
        return Verdict::kFailed;
    }
    return Verdict::kUndecided;
}

class Follower {
  public:
    Follower(PluginEvents& events, CheckTranscript& transcript, const std::string& tlsHint)
        : events_(events), transcript_(transcript), tlsHint_(tlsHint) {}

    bool Exchange(const ::Exchange& exchange) {
        const std::string name = exchange.name;
        std::optional<PluginEvent> report = WaitForReport(Clock::now() + kExchangeWait);
        if (!report) {
            return Say(
                name + ": FAILED no outcome within " + std::to_string(kExchangeWait.count()) + " s",
                false);
        }
        if (report->value == 0) {
            ReadTheCause();
            std::string cause = outageCause_;
            if (cause.empty() && !tlsFailure_.empty()) cause = "TLS: " + tlsFailure_;
            if (cause.empty()) {
                cause =
                    "the connection failed or the PA server did not answer within the "
                    "8-second bound";
            }
            if (cause.compare(0, 5, "TLS: ") == 0 && !tlsHint_.empty()) cause += "; " + tlsHint_;
            return Say(name + ": FAILED no reply: " + cause, false);
        }
        tlsFailure_.clear();
        outageCause_.clear();
        while (std::optional<PluginEvent> event = events_.Next(Clock::now() + kOutcomeWait)) {
            if (event->kind == PluginEvent::Kind::kReport) {
                if (event->reportKind != 1) continue;
                events_.PutBack(std::move(*event));  // the next exchange's
                break;
            }
            std::string line;
            const Verdict verdict = Judge(exchange, event->text, line);
            if (verdict == Verdict::kUndecided) {
                Mention(*event);
                continue;
            }
            return Say(line, verdict == Verdict::kOk);
        }
        return Say(name + ": FAILED the PA server answered, but " +
                       (exchange.refusalPrefix != nullptr
                            ? std::string("the plug-in could not read a grant in the reply")
                            : std::string("its reply held no list (a refusal, such as of a token "
                                          "it no longer accepts)")),
                   false);
    }

  private:
    // The step's line, then the plug-in's lines that came with it.
    bool Say(const std::string& line, bool passed) {
        transcript_.Step(line);
        for (const std::string& mention : mentions_) transcript_.Under(mention);
        mentions_.clear();
        return passed;
    }

    // Until the next link report; a TLS failure is kept for it, other lines are mentioned.
    std::optional<PluginEvent> WaitForReport(Clock::time_point deadline) {
        while (std::optional<PluginEvent> event = events_.Next(deadline)) {
            if (event->kind == PluginEvent::Kind::kReport) {
                if (event->reportKind == 1) return event;
                continue;
            }
            const std::string own = AfterRtu(event->text);
            if (StartsWith(own, kTlsFailurePrefix)) {
                tlsFailure_ = own.substr(sizeof kTlsFailurePrefix - 1);
                continue;
            }
            Mention(*event);
        }
        return std::nullopt;
    }

    // The plug-in names the transport's cause just after the link report of the first
    // exchange without a reply: read until it, or until the next report.
    void ReadTheCause() {
        while (std::optional<PluginEvent> event = events_.Next(Clock::now() + kOutcomeWait)) {
            if (event->kind == PluginEvent::Kind::kReport) {
                events_.PutBack(std::move(*event));
                return;
            }
            const std::string own = AfterRtu(event->text);
            if (StartsWith(own, kOutagePrefix)) {
                outageCause_ = own.substr(sizeof kOutagePrefix - 1);
                const std::size_t end = outageCause_.rfind(kOutageSuffix);
                if (end != std::string::npos) outageCause_.erase(end);
                return;
            }
            Mention(*event);
        }
    }

    // Warnings are worth seeing; the start-up lines and counts are not.
    void Mention(const PluginEvent& event) {
        if (event.level >= 4) mentions_.push_back("plug-in: " + event.text);
    }

    PluginEvents& events_;
    CheckTranscript& transcript_;
    const std::string tlsHint_;
    std::vector<std::string> mentions_;
    std::string tlsFailure_;
    std::string outageCause_;
};

}  // namespace

bool FollowLoginAndPolls(PluginEvents& events, CheckTranscript& transcript,
                         const std::string& tlsHint) {
    Follower follower(events, transcript, tlsHint);
    for (const Exchange& exchange : Exchanges()) {
        if (!follower.Exchange(exchange)) return false;
    }
    return true;
}
