#pragma once
// The simulator's log: one line per request on standard output, flushed at once, with the
// access token, credentials and application ids masked.

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

enum class TimestampStyle {
    Clock,    // "14:03:07.251 " local time of day
    Elapsed,  // "+12.345 " seconds since the simulator started
    None
};

struct RequestRecord {
    std::string method;
    std::string target;  // path and query as requested
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Longest part of a body that a line shows; the rest is counted, not shown.
constexpr std::size_t kLoggedBodyLimit = 4096;

// `text` as one line: control bytes and bytes that are not UTF-8 as \n, \r, \t or \xNN,
// cut after `limit` bytes with the number of bytes left out.
std::string EscapeForLine(const std::string& text, std::size_t limit = kLoggedBodyLimit);

// Masks the values of the header lines that carry secrets ("AccessTokenThird",
// "Authorization") and the "appid", "regappid" and "token" members of a JSON body.
void MaskRecordSecrets(RequestRecord& record);

// "POST /auth/regappid [Content-Type: application/json] body={...} -> <outcome>"
std::string FormatRequestLine(const RequestRecord& record, const std::string& outcome);

// Writes whole lines to a stream, each with the chosen timestamp. Safe from any thread.
class SimLog {
  public:
    explicit SimLog(TimestampStyle style, std::FILE* out = stdout);
    void Line(const std::string& text);

  private:
    std::string Stamp() const;

    const TimestampStyle style_;
    std::FILE* const out_;
    const std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
};
