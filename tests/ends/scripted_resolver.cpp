/*
 * Replaces getaddrinfo for the whole process with a table of scripted names. A look-up is matched
 * to a table entry, counted as begun, answered on the calling thread after the entry's delay, and
 * counted as ended; a name without an entry is passed on to the next getaddrinfo in link order.
 * Tests read the counters from other threads while look-ups are still blocked, which is why they
 * are atomic.
 */
#include "tests/ends/scripted_resolver.h"

#include <dlfcn.h>
#include <netdb.h>
#include <strings.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

using std::chrono::seconds;

enum class Answer { kNever, kNoNameAfter, kAlternateLoopback, kLoopback };

struct ScriptedName {
    const char* name;
    Answer answer;
    seconds delay;
    std::atomic<int> begun{0};
    std::atomic<int> ended{0};
};

std::array<ScriptedName, 6>& Names() {
    // Never destroyed: look-ups that never return outlive the program's statics.
    static auto* const names = new std::array<ScriptedName, 6>{{
        {"never.invalid", Answer::kNever, seconds(0)},
        {"slow.invalid", Answer::kNoNameAfter, seconds(30)},
        {"pa-server.invalid", Answer::kNoNameAfter, seconds(20)},
        {"moving.invalid", Answer::kAlternateLoopback, seconds(0)},
        {"pa.example", Answer::kLoopback, seconds(0)},
        {".invalid", Answer::kNoNameAfter, seconds(0)},  // every other name under .invalid
    }};
    return *names;
}

// Compares without regard to case. The length check comes first so that the pointer never lands
// before the text: "slow.invalid" has 12 characters and ".invalid" 8, so the comparison starts at
// offset 4.
bool EndsWith(const char* text, const char* suffix) {
    const size_t length = std::strlen(text);
    const size_t suffixLength = std::strlen(suffix);
    return length >= suffixLength && strcasecmp(text + length - suffixLength, suffix) == 0;
}

// Full names win over the suffix. The fallback takes the last table entry, so ".invalid" has to
// stay at the end of the table. A null node, which getaddrinfo allows, matches nothing.
ScriptedName* Find(const char* node) {
    if (node == nullptr) return nullptr;
    for (ScriptedName& entry : Names()) {
        if (strcasecmp(node, entry.name) == 0) return &entry;
    }
    return EndsWith(node, ".invalid") ? &Names().back() : nullptr;
}

using Function = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

// RTLD_NEXT skips this program's own definition; a plain call to getaddrinfo would come back here
// and recurse.
Function SystemGetaddrinfo() {
    static const auto next = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return next;
}

// The system's own answer for an address literal: no resolver is asked for it.
int LiteralAnswer(const char* address, const char* service, const struct addrinfo* hints,
                  struct addrinfo** result) {
    // Works on a copy because the caller's hints are const; its family and socket type still shape
    // the answer.
    struct addrinfo literal = hints != nullptr ? *hints : addrinfo{};
    literal.ai_flags |= AI_NUMERICHOST;
    const Function next = SystemGetaddrinfo();
    return next != nullptr ? next(address, service, &literal, result) : EAI_FAIL;
}

int Scripted(ScriptedName& entry, int index, const char* service, const struct addrinfo* hints,
             struct addrinfo** result) {
    switch (entry.answer) {
        case Answer::kNever:
            // Blocks the calling thread for good, so such a look-up counts as begun and never as
            // ended.
            for (;;) std::this_thread::sleep_for(seconds(3600));
        case Answer::kNoNameAfter:
            std::this_thread::sleep_for(entry.delay);
            return EAI_NONAME;
        case Answer::kAlternateLoopback:
            return LiteralAnswer(index % 2 == 0 ? "127.0.0.1" : "127.0.0.2", service, hints,
                                 result);
        case Answer::kLoopback:
            return LiteralAnswer("127.0.0.1", service, hints, result);
    }
    return EAI_FAIL;
}

// Unlike Find, this takes only the exact table spelling and has no suffix fallback:
// "unknown.invalid" yields null and a count of 0, while its look-ups are counted under ".invalid".
ScriptedName* Named(const std::string& name) {
    for (ScriptedName& entry : Names()) {
        if (name == entry.name) return &entry;
    }
    return nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int getaddrinfo(const char* node,
                                                                  const char* service,
                                                                  const struct addrinfo* hints,
                                                                  struct addrinfo** result) {
    ScriptedName* entry = Find(node);
    if (entry == nullptr) {
        const Function next = SystemGetaddrinfo();
        return next != nullptr ? next(node, service, hints, result) : EAI_FAIL;
    }
    const int index = entry->begun++;
    const int answer = Scripted(*entry, index, service, hints, result);
    ++entry->ended;
    return answer;
}

int LookUpsBegun(const std::string& name) {
    const ScriptedName* entry = Named(name);
    return entry != nullptr ? entry->begun.load() : 0;
}

int LookUpsEnded(const std::string& name) {
    const ScriptedName* entry = Named(name);
    return entry != nullptr ? entry->ended.load() : 0;
}
