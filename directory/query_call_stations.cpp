// The call-station poll: the server's call stations, and the index through which the
// command thread turns the host's call-station number into the server's id.

#include "directory/directory_poll.h"
#include "directory/directory_store.h"
#include "protocol/exchange_outcome.h"
#include "protocol/pa_protocol.h"

namespace {

// Only the first eight call stations become reachable, however many the server lists.
constexpr size_t kCallStationPositions = 8;

const DirectoryFields<CallStationInfo> kCallStationFields = {
    {"name", "status"}, {&CallStationInfo::name, &CallStationInfo::status}};

}  // namespace

// The object's own step, hence its friend.
struct CallStationListSteps {
    static void StoreCallStations(CPaProtocol& protocol, const Json::Value& result) {
        StoreDirectoryList(protocol.callStations, kCallStationPositions, result, kCallStationFields,
                           &protocol.callStationIndex, protocol.stateMutex);
    }
};

namespace {

const DirectoryPoll kCallStationPoll = {
    {kCallStationsEndpoint, "call_stations_callback is NULL!", &MarkServerReached, true},
    "Num of call_stations is %d",
    false,
    &CallStationListSteps::StoreCallStations,
};

}  // namespace

void CPaProtocol::QueryCallStations() {
    RunDirectoryPoll(*this, kCallStationPoll);
}
