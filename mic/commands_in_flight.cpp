#include "mic/commands_in_flight.h"

#include <cstring>

#include "protocol/pa_protocol.h"

CommandsInFlight::Entry* CommandsInFlight::Own() {
    if (!held_ || entry_.owner != std::this_thread::get_id()) return nullptr;
    return &entry_;
}

bool CommandsInFlight::ClaimHostCall(bool Entry::*mark) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (Entry* own = Own()) {
        own->*mark = true;
        return true;
    }
    return !held_;
}

void CommandsInFlight::NoteTaken(CCommandQueue* queue, int rtuNumber, const HostCommand& command) {
    const std::lock_guard<std::mutex> lock(mutex_);
    entry_ = Entry{};
    entry_.command = command;
    entry_.queue = queue;
    entry_.rtuNumber = rtuNumber;
    entry_.owner = std::this_thread::get_id();
    held_ = true;
}

void CommandsInFlight::NoteSending() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (Entry* own = Own()) own->sent = true;
}

void CommandsInFlight::NoteAnswer(uint8_t answer) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (Entry* own = Own()) own->answer = answer;
}

bool CommandsInFlight::ClaimAnswer() {
    return ClaimHostCall(&Entry::answered);
}

bool CommandsInFlight::BeginPop() {
    return ClaimHostCall(&Entry::popping);
}

void CommandsInFlight::EndPop(bool popped) {
    const std::lock_guard<std::mutex> lock(mutex_);
    Entry* own = Own();
    if (own == nullptr) return;
    if (popped) {
        held_ = false;
    } else {
        own->popping = false;  // still at the head: whoever copies it next removes it
    }
}

InFlightVerdict CommandsInFlight::TakeOver(CCommandQueue* queue, int rtuNumber,
                                           const HostCommand& head) {
    InFlightVerdict verdict;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!held_) return verdict;
    const bool same = entry_.queue == queue && entry_.rtuNumber == rtuNumber &&
                      std::memcmp(entry_.command.bytes, head.bytes, HostCommand::kSize) == 0;
    if (same && entry_.popping) {
        // Its Pop has not returned yet; the head seen may be the command it removes.
        verdict.kind = InFlightVerdict::kWait;
        return verdict;
    }
    if (!same || !entry_.sent) {
        held_ = false;
        return verdict;
    }
    entry_.owner = std::this_thread::get_id();
    verdict.kind = InFlightVerdict::kTakenOver;
    verdict.answer = entry_.answer;
    verdict.answered = entry_.answered;
    return verdict;
}

void CommandsInFlight::Forget() {
    const std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
}

std::shared_ptr<CommandsInFlight> CPaProtocol::NewCommandsInFlight() {
    return std::make_shared<CommandsInFlight>();
}
