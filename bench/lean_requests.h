#pragma once
// The requests of the lean floors: the three directory GETs of an RTU's poll, byte for byte as
// the plug-in sends them, the schedule the host's RTUs keep, and what a floor does with a
// reply (nothing, or a strict JSON parse when asked).

#include <curl/curl.h>

#include <chrono>
#include <string>
#include <vector>

constexpr auto kLeanPollCycle = std::chrono::seconds(9);
// The RTUs of a host begin their polls within this stretch of a cycle after a common start.
constexpr auto kLeanBurstSpread = std::chrono::seconds(2);
constexpr int kLeanStepsPerPoll = 3;

class LeanRequests {
  public:
    // For the server at `baseUrl` ("http://127.0.0.1:PORT") and the login's `token`.
    LeanRequests(const std::string& baseUrl, const std::string& token);
    ~LeanRequests();

    LeanRequests(const LeanRequests&) = delete;
    LeanRequests& operator=(const LeanRequests&) = delete;

    // Sets every option of a poll's request on `easy` but its URL. `fresh`: a new connection
    // closed after the request. With `reply`, the body is gathered there; else it is dropped.
    void Prepare(CURL* easy, bool fresh, std::string* reply) const;

    // The URL of the poll's `step` (0 to kLeanStepsPerPoll - 1).
    const char* Url(int step) const { return urls_[static_cast<size_t>(step)].c_str(); }

  private:
    std::vector<std::string> urls_;
    curl_slist* headers_ = nullptr;
};

// Parses `reply` as strict JSON, as a poll does with its reply, and drops the result.
void ParseReply(const std::string& reply);

// The moment `rtu` of `rtus` begins its poll of `cycle`, counted from `start`. The spread is
// divided in nanoseconds: in whole seconds every RTU would get the same moment.
template <typename TimePoint>
TimePoint LeanPollDue(TimePoint start, long cycle, long rtu, long rtus) {
    const auto spacing = std::chrono::nanoseconds(kLeanBurstSpread) / rtus;
    return start + cycle * kLeanPollCycle + rtu * spacing;
}
