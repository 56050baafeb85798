/*
 * Implements IniReader for tests, with the way it picks a value, its failures and an action on
 * destruction all set from outside. ReadString records the call, fails if told to, and otherwise
 * reads the file and picks among the matching pairs; without an answer it gives the caller's
 * default. The settings are one process-wide state under one mutex, so they reach every reader and
 * outlast a single test.
 */
#include "tests/protocol/rule_reader.h"

#include <fcntl.h>
#include <ini.h>
#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "host/ini_reader.h"

namespace {

struct ReaderState {
    ReaderRule rule = ReaderRule::kFirstMatch;
    std::string failingKey;  // "" with failures left: any key
    int failuresLeft = 0;
    int failureError = 0;
    std::function<void()> onDestroyed;
    std::vector<ReaderCall> calls;
    std::map<std::string, std::string> cache;  // path to bytes, for kCachesByPath
};

ReaderState& State() {
    static ReaderState state;
    return state;
}

// Held for each call below: a worker thread may read the file again while the test looks.
std::mutex& StateMutex() {
    static std::mutex mutex;
    return mutex;
}

bool ReadBytes(const char* path, std::string& bytes) {
    // O_NONBLOCK lets the open of a FIFO without a writer return at once instead of waiting.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(n));
    close(fd);
    // read gives 0 at the end of the file and -1 on an error, so a reading that breaks off midway
    // counts as failed.
    return n == 0;
}

bool FileBytes(const char* path, std::string& bytes) {
    ReaderState& state = State();
    switch (state.rule) {
        case ReaderRule::kCanonicalPath: {
            char canonical[PATH_MAX];
            return realpath(path, canonical) != nullptr && ReadBytes(canonical, bytes);
        }
        case ReaderRule::kCachesByPath: {
            const auto kept = state.cache.find(path);
            if (kept != state.cache.end()) {
                bytes = kept->second;
                return true;
            }
            // A failed reading is not kept, so the next call tries the file again; kept bytes hide
            // later changes to the file.
            if (!ReadBytes(path, bytes)) return false;
            state.cache[path] = bytes;
            return true;
        }
        default:
            return ReadBytes(path, bytes);
    }
}

struct Lookup {
    const char* section;
    const char* key;
    std::vector<std::string> values;
};

int OnPair(void* user, const char* section, const char* name, const char* value) {
    auto& lookup = *static_cast<Lookup*>(user);
    if (strcasecmp(section, lookup.section) == 0 && strcasecmp(name, lookup.key) == 0) {
        lookup.values.push_back(value);
    }
    // inih takes 0 from a handler as an error on that line.
    return 1;
}

// The answer by the rule, or false for the default.
bool Answer(const std::vector<std::string>& values, std::string& answer) {
    if (values.empty()) return false;
    switch (State().rule) {
        case ReaderRule::kLastMatch:
            answer = values.back();
            return true;
        case ReaderRule::kJoinsRepeats:
            // Values "a" and "b" give "a,b"; a leading empty value adds no comma, so "" and "b"
            // give "b".
            for (const std::string& value : values) answer += (answer.empty() ? "" : ",") + value;
            return true;
        case ReaderRule::kEmptyIsDefault:
            answer = values.front();
            // An empty first value means the default, even if a later repeat has text.
            return !answer.empty();
        default:
            answer = values.front();
            return true;
    }
}

bool Fails(const char* key) {
    ReaderState& state = State();
    if (state.failuresLeft == 0) return false;
    // A call for another key passes without using up a failure; unlike in OnPair, case matters
    // here.
    if (!state.failingKey.empty() && state.failingKey != key) return false;
    --state.failuresLeft;
    if (state.failureError != 0) errno = state.failureError;
    return true;
}

}  // namespace

IniReader::IniReader() = default;

IniReader::~IniReader() {
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> lock(StateMutex());
        // Moved out under the lock but run after it, because the mutex is not recursive and the
        // action may call the functions below. Clearing the member makes it run for one reader
        // only.
        action = std::move(State().onDestroyed);
        State().onDestroyed = nullptr;
    }
    if (action) action();
}

void IniReader::ReadString(const char* section, const char* key, char* out, const char* path,
                           const char* defaultValue) {
    std::lock_guard<std::mutex> lock(StateMutex());
    State().calls.push_back({section, key, path, defaultValue});
    std::string answer;
    bool found = false;
    std::string bytes;
    // Fails comes first, so a forced failure touches neither the file nor the cache.
    if (!Fails(key) && FileBytes(path, bytes)) {
        Lookup lookup{section, key, {}};
        ini_parse_string(bytes.c_str(), OnPair, &lookup);
        found = Answer(lookup.values, answer);
    }
    // Cuts the value to kValueSize - 1 characters plus the terminator; out must have room for
    // kValueSize bytes.
    std::snprintf(out, kValueSize, "%s", found ? answer.c_str() : defaultValue);
}

void UseReaderRule(ReaderRule rule) {
    std::lock_guard<std::mutex> lock(StateMutex());
    State().rule = rule;
    // Setting a rule, even the same one again, makes kCachesByPath read each file afresh.
    State().cache.clear();
}

void FailReadings(const char* key, int times, int error) {
    std::lock_guard<std::mutex> lock(StateMutex());
    State().failingKey = key != nullptr ? key : "";
    State().failuresLeft = times;
    State().failureError = error;
}

void OnNextReaderDestroyed(std::function<void()> action) {
    std::lock_guard<std::mutex> lock(StateMutex());
    State().onDestroyed = std::move(action);
}

std::vector<ReaderCall> ReaderCalls() {
    std::lock_guard<std::mutex> lock(StateMutex());
    return State().calls;
}

void ForgetReaderCalls() {
    std::lock_guard<std::mutex> lock(StateMutex());
    State().calls.clear();
}
