/*
 * Turns output lines of fephost and pa-sim into typed records, and packs an RTU number and a
 * sequence number into the 32-bit mask that ties a logged request to its command. The line readers
 * strip an elapsed-time prefix, match the rest from its start, and give no value or false for a
 * line of another kind, so a caller can try one after another. They keep no state, and the time in
 * a record is the caller's `at`, not the line's.
 */
#include "tests/soak/soak_events.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Eight bits remain for the RTU number, so it must stay within 0 to 255: 256 would be shifted out
// and read back as 0. The sequence wraps to 0 at 16777216.
constexpr int kCodeRtuShift = 24;
constexpr uint32_t kCodeSequenceMask = (uint32_t{1} << kCodeRtuShift) - 1;

bool StartsWith(const std::string& text, size_t at, const char* prefix) {
    return text.compare(at, std::strlen(prefix), prefix) == 0;
}

// The whole numbers of the JSON list after `key` ("subsystem_ids":[101,102]) in `text`.
std::optional<std::vector<long>> NumbersAfter(const std::string& text, const std::string& key) {
    const size_t at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    const size_t end = text.find(']', at);
    if (end == std::string::npos) return std::nullopt;
    std::vector<long> numbers;
    // The key has to end in '[' for the scan to start at the first number. An empty list gives an
    // empty vector, while an entry that is no number voids the whole list.
    const char* cursor = text.c_str() + at + key.size();
    const char* const stop = text.c_str() + end;
    while (cursor < stop) {
        char* after = nullptr;
        const long number = std::strtol(cursor, &after, 10);
        if (after == cursor) return std::nullopt;
        numbers.push_back(number);
        cursor = after;
        if (cursor < stop && *cursor == ',') ++cursor;
    }
    return numbers;
}

}  // namespace

uint32_t StartCode(int rtuNumber, uint32_t sequence) {
    return (static_cast<uint32_t>(rtuNumber) << kCodeRtuShift) | (sequence & kCodeSequenceMask);
}

int CodeRtu(uint32_t code) {
    return static_cast<int>(code >> kCodeRtuShift);
}

uint32_t CodeSequence(uint32_t code) {
    return code & kCodeSequenceMask;
}

std::string CodePositions(uint32_t code) {
    std::string positions;
    for (int bit = 0; bit < 32; ++bit) {
        if ((code >> bit & 1u) == 0) continue;
        if (!positions.empty()) positions += ',';
        positions += std::to_string(bit);
    }
    return positions.empty() ? "-" : positions;
}

std::string WithoutTimestamp(const std::string& line) {
    if (line.empty() || line[0] != '+') return line;
    const size_t blank = line.find(' ');
    return blank == std::string::npos ? line : line.substr(blank + 1);
}

std::optional<HostReport> ReadHostReport(const std::string& line, double at) {
    const std::string text = WithoutTimestamp(line);
    HostReport report;
    report.at = at;
    int consumed = 0;
    // %n stores how many characters were read and is not counted in the result, hence 3. Comparing
    // it with the length rejects a line with anything after the value.
    if (std::sscanf(text.c_str(), "report rtu=%d kind=%d value=%d%n", &report.rtuNumber,
                    &report.kind, &report.value, &consumed) != 3 ||
        static_cast<size_t>(consumed) != text.size()) {
        return std::nullopt;
    }
    return report;
}

bool ReadQueueLength(const std::string& line, int& rtuNumber, int& count) {
    const std::string text = WithoutTimestamp(line);
    int consumed = 0;
    return std::sscanf(text.c_str(), "queued rtu=%d count=%d%n", &rtuNumber, &count, &consumed) ==
               2 &&
           static_cast<size_t>(consumed) == text.size();
}

bool ReadHostLog(const std::string& line, int& rtuNumber, std::string& text) {
    const std::string rest = WithoutTimestamp(line);
    unsigned level = 0;
    int consumed = 0;
    // The blank before %n skips the space ahead of the text, so `consumed` is where the text
    // starts. It stays 0 if scanning stops before %n.
    if (std::sscanf(rest.c_str(), "log rtu=%d level=%u %n", &rtuNumber, &level, &consumed) != 2 ||
        consumed == 0) {
        return false;
    }
    text = rest.substr(static_cast<size_t>(consumed));
    return true;
}

std::optional<SimMicRequest> ReadSimMicRequest(const std::string& line, double at) {
    // With "--timestamps elapsed" the line begins "+12.345 ".
    const std::string text = WithoutTimestamp(line);
    SimMicRequest request;
    request.at = at;
    if (StartsWith(text, 0, "POST /manual/api/pa/start_mic ")) {
        request.start = true;
    } else if (!StartsWith(text, 0, "DELETE /manual/api/pa/stop_mic ")) {
        return std::nullopt;
    }
    const size_t arrow = text.find(" -> ");
    if (arrow == std::string::npos) return std::nullopt;
    const std::string requestPart = text.substr(0, arrow);
    const std::string outcome = text.substr(arrow + 4);
    // A refusal can come with status 200 too, so `success` must also be true.
    request.accepted =
        StartsWith(outcome, 0, "200 {") && outcome.find("\"success\":true") != std::string::npos;
    if (request.start) {
        const auto ids = NumbersAfter(requestPart, "\"subsystem_ids\":[");
        if (ids && !ids->empty()) {
            uint32_t code = 0;
            bool valid = true;
            for (const long id : *ids) {
                const long position = id - kFirstSubsystemId;
                // Once false, `valid` stays false, which keeps the shift below within 0 to 31;
                // beyond that it would be undefined. Ids 101 to 132 fit. With 133 in the list the
                // request is still returned, but without a code.
                valid = valid && position >= 0 && position < 32;
                if (valid) code |= uint32_t{1} << position;
            }
            if (valid) request.code = code;
        }
    }
    return request;
}

std::optional<int> ReadListeningPort(const std::string& line) {
    const std::string text = WithoutTimestamp(line);
    for (const char* prefix :
         {"pa-sim: listening on http://127.0.0.1:", "pa-sim: listening on https://127.0.0.1:"}) {
        if (!StartsWith(text, 0, prefix)) continue;
        // atoi gives 0 when no digits follow the prefix, and 0 is returned as no port.
        const int port = std::atoi(text.c_str() + std::strlen(prefix));
        return port > 0 ? std::optional<int>(port) : std::nullopt;
    }
    return std::nullopt;
}
