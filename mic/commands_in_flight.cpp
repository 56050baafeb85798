#include "mic/commands_in_flight.h"

#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace {

struct InFlightCommand {
    HostCommand command;       // the bytes as the host's queue gave them
    std::thread::id owner;     // the command thread that carries it out or took it over
    bool sent = false;         // its request went, or may have gone, to the server
    uint8_t answer = 0;        // what its exchange earned
    bool answered = false;     // the host's answer call was made
    bool popping = false;      // the owner is inside the host's Pop for it
};

struct InFlightCommands {
    std::mutex mutex;
    std::map<int, InFlightCommand> byRtu;
};

// Never destroyed: an abandoned command thread may still note its answer after exit() began.
InFlightCommands& TheRecord() {
    static InFlightCommands* const record = new InFlightCommands;
    return *record;
}

// The calling thread's record for `rtuNumber`, or null. Under the record's mutex.
InFlightCommand* OwnRecord(InFlightCommands& record, int rtuNumber) {
    const auto found = record.byRtu.find(rtuNumber);
    if (found == record.byRtu.end()) return nullptr;
    if (found->second.owner != std::this_thread::get_id()) return nullptr;
    return &found->second;
}

// Whether the calling thread may act on the queue's head for `rtuNumber`: nothing recorded, or
// the record is its own. Under the record's mutex.
bool Unclaimed(InFlightCommands& record, int rtuNumber) {
    const auto found = record.byRtu.find(rtuNumber);
    return found == record.byRtu.end() || found->second.owner == std::this_thread::get_id();
}

// Whether the calling thread may make the host call on the head command for `rtuNumber`; on
// its own record, it marks the call (`mark`) as made.
bool ClaimHostCall(int rtuNumber, bool InFlightCommand::*mark) {
    InFlightCommands& record = TheRecord();
    const std::lock_guard<std::mutex> lock(record.mutex);
    if (InFlightCommand* own = OwnRecord(record, rtuNumber)) {
        own->*mark = true;
        return true;
    }
    return Unclaimed(record, rtuNumber);
}

}  // namespace

void NoteCommandTaken(int rtuNumber, const HostCommand& command) {
    InFlightCommands& record = TheRecord();
    const std::lock_guard<std::mutex> lock(record.mutex);
    InFlightCommand& entry = record.byRtu[rtuNumber];
    entry = InFlightCommand{};
    entry.command = command;
    entry.owner = std::this_thread::get_id();
}

void NoteCommandSending(int rtuNumber) {
    InFlightCommands& record = TheRecord();
    const std::lock_guard<std::mutex> lock(record.mutex);
    if (InFlightCommand* own = OwnRecord(record, rtuNumber)) own->sent = true;
}

void NoteCommandAnswer(int rtuNumber, uint8_t answer) {
    InFlightCommands& record = TheRecord();
    const std::lock_guard<std::mutex> lock(record.mutex);
    if (InFlightCommand* own = OwnRecord(record, rtuNumber)) own->answer = answer;
}

bool ClaimCommandAnswer(int rtuNumber) {
    return ClaimHostCall(rtuNumber, &InFlightCommand::answered);
}

bool BeginCommandPop(int rtuNumber) {
    return ClaimHostCall(rtuNumber, &InFlightCommand::popping);
}

void EndCommandPop(int rtuNumber, bool popped) {
    InFlightCommands& record = TheRecord();
    const std::lock_guard<std::mutex> lock(record.mutex);
    InFlightCommand* own = OwnRecord(record, rtuNumber);
    if (own == nullptr) return;
    if (popped) {
        record.byRtu.erase(rtuNumber);
    } else {
        own->popping = false;  // still at the head: whoever copies it next removes it
    }
}

InFlightVerdict TakeOverCommandInFlight(int rtuNumber, const HostCommand& head) {
    InFlightVerdict verdict;
    InFlightCommands& record = TheRecord();
    const std::lock_guard<std::mutex> lock(record.mutex);
    const auto found = record.byRtu.find(rtuNumber);
    if (found == record.byRtu.end()) return verdict;
    InFlightCommand& entry = found->second;
    const bool same = std::memcmp(entry.command.bytes, head.bytes, HostCommand::kSize) == 0;
    if (same && entry.popping) {
        // Its Pop has not returned yet; the head seen may be the command it removes.
        verdict.kind = InFlightVerdict::kWait;
        return verdict;
    }
    if (!same || !entry.sent) {
        record.byRtu.erase(found);
        return verdict;
    }
    entry.owner = std::this_thread::get_id();
    verdict.kind = InFlightVerdict::kTakenOver;
    verdict.answer = entry.answer;
    verdict.answered = entry.answered;
    return verdict;
}
