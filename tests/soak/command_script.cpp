#include "tests/soak/command_script.h"

#include <cstdio>
#include <utility>

namespace {

// Commands the plug-in takes from the queue and drops: a stop whose stopFlag is not 1, PA
// sub-commands other than start and stop, and other command types.
const char* const kIgnoredForms[] = {"stop %d flag=0", "stop %d flag=2", "raw 26 2",
                                     "raw 26 0",       "raw 7 1",        "raw 0 4"};

}  // namespace

CommandScript::CommandScript(std::vector<int> rtuNumbers, uint32_t seed)
    : rtuNumbers_(std::move(rtuNumbers)), random_(seed) {}

int CommandScript::Pick(int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random_);
}

std::string CommandScript::Zones() {
    // Now and then no zone at all: the request goes without "zone_ids" and is refused.
    if (Pick(0, 19) == 0) return "-";
    std::string zones;
    uint32_t chosen = 0;
    for (int count = Pick(1, 3); count > 0; --count) chosen |= uint32_t{1} << Pick(0, 15);
    for (int bit = 0; bit < 16; ++bit) {
        if ((chosen >> bit & 1u) == 0) continue;
        if (!zones.empty()) zones += ',';
        zones += std::to_string(bit + 1);
    }
    return zones;
}

std::string CommandScript::Next(double at, SentCommand& sent) {
    sent = SentCommand{};
    sent.at = at;
    sent.rtuNumber =
        rtuNumbers_[static_cast<size_t>(Pick(0, static_cast<int>(rtuNumbers_.size()) - 1))];
    const std::string rtu = " rtu=" + std::to_string(sent.rtuNumber);
    // Call stations 1 to 8 are the directory's; 0 and 9 are known to no one.
    const int callStation = Pick(0, 9) == 0 ? 9 * Pick(0, 1) : Pick(1, 8);
    const int choice = Pick(0, 9);
    if (choice < 4) {
        sent.kind = CommandKind::kStart;
        sent.code = StartCode(sent.rtuNumber, ++startsSent_[sent.rtuNumber]);
        return "start " + std::to_string(callStation) + " " + Zones() + " " +
               CodePositions(sent.code) + rtu;
    }
    if (choice < 7) {
        sent.kind = CommandKind::kStop;
        return "stop " + std::to_string(callStation) + rtu;
    }
    sent.kind = CommandKind::kIgnored;
    char line[64];
    std::snprintf(line, sizeof line, kIgnoredForms[Pick(0, 5)], callStation);
    return line + rtu;
}
