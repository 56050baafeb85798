// The subsystem poll: the server's subsystems, and the index through which the command
// thread turns bit positions of the host's subsystem mask into the server's ids.

#include "directory/directory_poll.h"
#include "directory/directory_store.h"
#include "protocol/exchange_outcome.h"
#include "protocol/pa_protocol.h"

namespace {

const DirectoryFields<SubsystemInfo> kSubsystemFields = {{"name", nullptr},
                                                         {&SubsystemInfo::name, nullptr}};

}  // namespace

// The object's own step, hence its friend.
struct SubsystemListSteps {
    // One position per bit of the mask.
    static void StoreSubsystems(CPaProtocol& protocol, const Json::Value& result) {
        const size_t positions =
            protocol.subsystemBitCount > 0 ? static_cast<size_t>(protocol.subsystemBitCount) : 0;
        StoreDirectoryList(protocol.subsystems, positions, result, kSubsystemFields,
                           &protocol.subsystemIndex, protocol.stateMutex);
    }
};

namespace {

const DirectoryPoll kSubsystemPoll = {
    {kSubsystemsEndpoint, "subsystems_callback is NULL!", &MarkServerReached, true},
    "Num of subsystems is %d",
    false,
    &SubsystemListSteps::StoreSubsystems,
};

}  // namespace

void CPaProtocol::QuerySubsystems() {
    RunDirectoryPoll(*this, kSubsystemPoll);
}
