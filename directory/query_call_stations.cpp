// The call-station poll: the server's call stations, and the index through which the
// command thread turns the host's call-station number into the server's id.

#include <mutex>

#include "directory/directory_poll.h"
#include "http/reply_envelope.h"
#include "protocol/pa_protocol.h"

namespace {

// Only the first eight call stations become reachable, however many the server lists.
constexpr size_t kCallStationPositions = 8;

// The list keeps only the entries the index is built from (the count line has the full
// count): a server's list of a million entries must not become a million records.
void StoreCallStations(CPaProtocol& protocol, const Json::Value& result) {
    protocol.callStations.clear();
    for (Json::ArrayIndex i = 0; i < result.size() && i < kCallStationPositions; ++i) {
        const Json::Value& element = result[i];
        CallStationInfo station;
        station.id = ValueAsInt(Member(element, "id"));
        station.name = ValueAsString(Member(element, "name"));
        station.status = ValueAsString(Member(element, "status"));
        protocol.callStations.push_back(std::move(station));
    }
    // Never emptied: positions beyond a shorter list keep the ids of an earlier poll.
    std::lock_guard<std::mutex> lock(protocol.stateMutex);
    for (size_t i = 0; i < kCallStationPositions && i < protocol.callStations.size(); ++i) {
        protocol.callStationIndex[static_cast<uint8_t>(i)] = protocol.callStations[i].id;
    }
}

const DirectoryPoll kCallStationPoll = {
    "/manual/api/pa/call_stations",
    "call_stations_callback is NULL!",
    "Num of call_stations is %d",
    false,
    &StoreCallStations,
};

}  // namespace

void CPaProtocol::QueryCallStations() {
    RunDirectoryPoll(*this, kCallStationPoll);
}
