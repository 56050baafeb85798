// The subsystem poll: the server's subsystems, and the index through which the command
// thread turns bit positions of the host's subsystem mask into the server's ids.

#include <mutex>

#include "directory/directory_poll.h"
#include "http/reply_envelope.h"
#include "protocol/pa_protocol.h"

namespace {

// The list keeps only the entries the index is built from (the count line has the full
// count): a server's list of a million entries must not become a million records.
void StoreSubsystems(CPaProtocol& protocol, const Json::Value& result) {
    const size_t positions =
        protocol.subsystemBitCount > 0 ? static_cast<size_t>(protocol.subsystemBitCount) : 0;
    protocol.subsystems.clear();
    for (Json::ArrayIndex i = 0; i < result.size() && i < positions; ++i) {
        const Json::Value& element = result[i];
        SubsystemInfo subsystem;
        subsystem.id = ValueAsInt(Member(element, "id"));
        subsystem.name = ValueAsString(Member(element, "name"));
        protocol.subsystems.push_back(std::move(subsystem));
    }
    // One position per bit of the mask. Never emptied: positions beyond a shorter list keep
    // the ids of an earlier poll.
    std::lock_guard<std::mutex> lock(protocol.stateMutex);
    for (size_t i = 0; i < positions && i < protocol.subsystems.size(); ++i) {
        protocol.subsystemIndex[static_cast<uint32_t>(i)] = protocol.subsystems[i].id;
    }
}

const DirectoryPoll kSubsystemPoll = {
    "/manual/api/pa/subsystems",
    "subsystems_callback is NULL!",
    "Num of subsystems is %d",
    false,
    &StoreSubsystems,
};

}  // namespace

void CPaProtocol::QuerySubsystems() {
    RunDirectoryPoll(*this, kSubsystemPoll);
}
