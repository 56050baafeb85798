// The zone poll: the server's zones. No index is built from them: the command thread takes
// zone ids straight from the bit positions of the zone mask.

#include "directory/directory_poll.h"
#include "directory/directory_store.h"
#include "protocol/exchange_outcome.h"
#include "protocol/pa_protocol.h"

namespace {

const DirectoryFields<ZoneInfo> kZoneFields = {{"name_en", "name_zh"},
                                               {&ZoneInfo::name_en, &ZoneInfo::name_zh}};

}  // namespace

// The object's own step, hence its friend.
struct ZoneListSteps {
    // Nothing reads the zones; the list keeps as many as the zone mask has bits.
    static void StoreZones(CPaProtocol& protocol, const Json::Value& result) {
        const size_t kept =
            protocol.zoneBitCount > 0 ? static_cast<size_t>(protocol.zoneBitCount) : 0;
        StoreDirectoryList<ZoneInfo, uint32_t>(protocol.zones, kept, result, kZoneFields, nullptr,
                                               protocol.stateMutex);
    }
};

namespace {

// "id", not "is", in the count line is the system's own text, kept byte for byte.
const DirectoryPoll kZonePoll = {
    {kZonesEndpoint, "zones_callback is NULL!", &MarkServerReached, true},
    "Num of zones id %d",
    // The last poll of a cycle: a call-station or subsystem poll that failed before it
    // costs a new token, but not a new registration, when this one is answered.
    true,
    &ZoneListSteps::StoreZones,
};

}  // namespace

void CPaProtocol::QueryZones() {
    RunDirectoryPoll(*this, kZonePoll);
}
