// The zone poll: the server's zones. No index is built from them: the command thread takes
// zone ids straight from the bit positions of the zone mask.

#include "directory/directory_poll.h"
#include "http/reply_envelope.h"
#include "protocol/pa_protocol.h"

namespace {

// Nothing reads the zones; the list keeps as many as the zone mask has bits, so that a
// server's list of a million entries does not become a million records (the count line has
// the full count).
void StoreZones(CPaProtocol& protocol, const Json::Value& result) {
    const size_t kept = protocol.zoneBitCount > 0 ? static_cast<size_t>(protocol.zoneBitCount) : 0;
    protocol.zones.clear();
    for (Json::ArrayIndex i = 0; i < result.size() && i < kept; ++i) {
        const Json::Value& element = result[i];
        ZoneInfo zone;
        zone.id = ValueAsInt(Member(element, "id"));
        zone.name_en = ValueAsString(Member(element, "name_en"));
        zone.name_zh = ValueAsString(Member(element, "name_zh"));
        protocol.zones.push_back(std::move(zone));
    }
}

// "id", not "is", in the count line is the system's own text, kept byte for byte.
const DirectoryPoll kZonePoll = {
    "/manual/api/pa/zones",
    "zones_callback is NULL!",
    "Num of zones id %d",
    // The last poll of a cycle: a call-station or subsystem poll that failed before it
    // costs a new token, but not a new registration, when this one is answered.
    true,
    &StoreZones,
};

}  // namespace

void CPaProtocol::QueryZones() {
    RunDirectoryPoll(*this, kZonePoll);
}
