#pragma once
// The PA directory as the server lists it, and which call stations are talking on which
// zones. Safe to use from any thread.

#include <json/json.h>

#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "tools/pa-sim/directory.h"

class MicDesk {
  public:
    explicit MicDesk(Directory directory);

    // The three directory lists, as the payload "result" of an accepted reply.
    Json::Value CallStations() const;
    Json::Value Subsystems() const;
    Json::Value Zones() const;

    // "/manual/api/pa/start_mic": opens the call station's microphone on every listed zone
    // that is known and free. The reply's "result" holds one {"id", "result", "reason"} per
    // listed zone. A call station that is already talking is refused as a whole.
    Json::Value StartMic(const Json::Value& body);
    // "/manual/api/pa/stop_mic": ends the call station's talk and frees its zones.
    Json::Value StopMic(const Json::Value& body);

    // Ends every talk.
    void Reset();
    // [{"call_station_id", "subsystem_ids", "zone_ids"}] for every call station that talks.
    Json::Value Talking() const;

  private:
    struct Talk {
        std::vector<int> subsystemIds;
        std::set<int> zoneIds;
    };

    // The call station that holds `zoneId`, or 0.
    int HolderOf(int zoneId) const;

    const Directory directory_;
    mutable std::mutex mutex_;
    std::map<int, Talk> talks_;  // by call station id
};
