/*
 * Answers the directory queries and runs the microphone sessions, keeping for each talking call
 * station the subsystems and zones it holds. Bodies are checked against the directory first; only
 * then is the mutex taken to look at or change talks_. StartMic opens what zones it can and
 * reports on each one, and StopMic releases them all together. A zone belongs to at most one talk,
 * which StartMic ensures through HolderOf while holding the lock.
 */
#include "tools/pa-sim/mic_desk.h"

#include <string>
#include <utility>

#include "tools/pa-sim/envelope.h"

namespace {

Json::Value ZoneOutcome(int zoneId, bool opened, const std::string& reason) {
    Json::Value outcome(Json::objectValue);
    outcome["id"] = zoneId;
    outcome["result"] = opened;
    outcome["reason"] = reason;
    return outcome;
}

// Reads a list of whole numbers; false with `refusal` set when it is missing or malformed.
bool ReadIdList(const Json::Value& body, const char* key, std::vector<int>& out,
                Json::Value& refusal) {
    // A missing member and a body that is no object both become null here, so the one test below
    // covers them along with an empty list.
    const Json::Value& list = body.isObject() ? body[key] : Json::Value::nullSingleton();
    if (!list.isArray() || list.empty()) {
        refusal = Refused(kCodeBadRequest, std::string(key) + " is missing or empty");
        return false;
    }
    for (const Json::Value& id : list) {
        if (!id.isInt()) {
            refusal = Refused(kCodeBadRequest, std::string(key) + " must hold whole numbers");
            return false;
        }
        // Numbers read before a bad element stay in `out`, so callers must drop the list when the
        // result is false.
        out.push_back(id.asInt());
    }
    return true;
}

// Reads "call_station_id" and checks it against the directory.
bool ReadCallStation(const Json::Value& body, const Directory& directory, int& id,
                     Json::Value& refusal) {
    // Tested apart from the type so that a missing member gets its own message. An id of the right
    // type that the directory does not hold is answered with 404 instead of 400.
    if (!body.isObject() || !body.isMember("call_station_id")) {
        refusal = Refused(kCodeBadRequest, "call_station_id is missing");
        return false;
    }
    if (!ReadInt(body, "call_station_id", id)) {
        refusal = Refused(kCodeBadRequest, "call_station_id must be a whole number");
        return false;
    }
    if (directory.FindCallStation(id) == nullptr) {
        refusal = Refused(kCodeNotFound, "call station " + std::to_string(id) + " is not known");
        return false;
    }
    return true;
}

Json::Value IdArray(const std::vector<int>& ids) {
    Json::Value array(Json::arrayValue);
    for (int id : ids) array.append(id);
    return array;
}

}  // namespace

MicDesk::MicDesk(Directory directory) : directory_(std::move(directory)) {}

Json::Value MicDesk::CallStations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    Json::Value list(Json::arrayValue);
    for (const SimCallStation& station : directory_.callStations) {
        Json::Value entry(Json::objectValue);
        entry["id"] = station.id;
        entry["name"] = station.name;
        // A running talk overrides the status from the directory, which shows again once the talk
        // ends. This is why the lock is needed here.
        entry["status"] = talks_.count(station.id) != 0 ? "talking" : station.status;
        list.append(entry);
    }
    return list;
}

// Takes no lock, like Zones: both read only directory_, which no method here changes after
// construction.
Json::Value MicDesk::Subsystems() const {
    Json::Value list(Json::arrayValue);
    for (const SimSubsystem& subsystem : directory_.subsystems) {
        Json::Value entry(Json::objectValue);
        entry["id"] = subsystem.id;
        entry["name"] = subsystem.name;
        list.append(entry);
    }
    return list;
}

Json::Value MicDesk::Zones() const {
    Json::Value list(Json::arrayValue);
    for (const SimZone& zone : directory_.zones) {
        Json::Value entry(Json::objectValue);
        entry["id"] = zone.id;
        entry["name_en"] = zone.nameEn;
        entry["name_zh"] = zone.nameZh;
        list.append(entry);
    }
    return list;
}

// Call with mutex_ held. 0 stands for a free zone, so a call station must not have the id 0. The
// search goes through every talk.
int MicDesk::HolderOf(int zoneId) const {
    for (const auto& talk : talks_) {
        if (talk.second.zoneIds.count(zoneId) != 0) return talk.first;
    }
    return 0;
}

Json::Value MicDesk::StartMic(const Json::Value& body) {
    int stationId = 0;
    std::vector<int> subsystemIds;
    std::vector<int> zoneIds;
    Json::Value refusal;
    // The checks stop at the first failure, so the refusal is about the earliest bad member:
    // station, then subsystems, then zones.
    if (!ReadCallStation(body, directory_, stationId, refusal) ||
        !ReadIdList(body, "subsystem_ids", subsystemIds, refusal) ||
        !ReadIdList(body, "zone_ids", zoneIds, refusal)) {
        return refusal;
    }
    // One unknown subsystem refuses the whole request, whereas an unknown zone below only fails on
    // its own.
    for (int id : subsystemIds) {
        if (directory_.FindSubsystem(id) == nullptr) {
            return Refused(kCodeNotFound, "subsystem " + std::to_string(id) + " is not known");
        }
    }
    // Held from the first look at talks_ until the talk is stored. If it were released between,
    // two stations could both find a zone free and open it.
    std::lock_guard<std::mutex> lock(mutex_);
    if (talks_.count(stationId) != 0) {
        return Refused(kCodeConflict,
                       "call station " + std::to_string(stationId) + " is already talking");
    }
    // Built aside and not yet in talks_, so HolderOf sees only other stations; a repeat within
    // this request is caught by the set in talk itself.
    Talk talk{subsystemIds, {}};
    Json::Value outcomes(Json::arrayValue);
    // Each listed zone gets one outcome, in request order. With zone 3 free and 99 unknown, [3, 3,
    // 99] opens 3, then reports "listed twice" and "not known", and the request still succeeds.
    for (int zoneId : zoneIds) {
        const std::string zone = "zone " + std::to_string(zoneId);
        if (directory_.FindZone(zoneId) == nullptr) {
            outcomes.append(ZoneOutcome(zoneId, false, zone + " is not known"));
        } else if (talk.zoneIds.count(zoneId) != 0) {
            outcomes.append(ZoneOutcome(zoneId, false, zone + " is listed twice"));
        } else if (const int holder = HolderOf(zoneId)) {
            outcomes.append(ZoneOutcome(
                zoneId, false, zone + " is in use by call station " + std::to_string(holder)));
        } else {
            talk.zoneIds.insert(zoneId);
            outcomes.append(ZoneOutcome(zoneId, true, "ok"));
        }
    }
    // One opened zone is enough for success. A refusal carries the outcomes too, so the caller can
    // see why each zone failed.
    Json::Value reply =
        talk.zoneIds.empty() ? Refused(kCodeConflict, "no zone could be opened") : Accepted();
    reply["result"] = outcomes;
    // Stored only when a zone was opened, so a refused station does not count as talking and may
    // try again.
    if (!talk.zoneIds.empty()) talks_[stationId] = std::move(talk);
    return reply;
}

Json::Value MicDesk::StopMic(const Json::Value& body) {
    int stationId = 0;
    Json::Value refusal;
    if (!ReadCallStation(body, directory_, stationId, refusal)) return refusal;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto talk = talks_.find(stationId);
    if (talk == talks_.end()) {
        return Refused(kCodeConflict,
                       "call station " + std::to_string(stationId) + " is not talking");
    }
    Json::Value outcomes(Json::arrayValue);
    // Gathered before the erase, which destroys the set being read. The body's zone lists are not
    // looked at: every zone of the station is released.
    for (int zoneId : talk->second.zoneIds) outcomes.append(ZoneOutcome(zoneId, true, "released"));
    talks_.erase(talk);
    Json::Value reply = Accepted();
    reply["result"] = outcomes;
    return reply;
}

void MicDesk::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Ends every talk without outcomes; the directory stays loaded.
    talks_.clear();
}

// A copy of the running talks taken under the lock, so the caller can use it freely while talks
// start and stop.
Json::Value MicDesk::Talking() const {
    std::lock_guard<std::mutex> lock(mutex_);
    Json::Value list(Json::arrayValue);
    for (const auto& talk : talks_) {
        Json::Value entry(Json::objectValue);
        entry["call_station_id"] = talk.first;
        entry["subsystem_ids"] = IdArray(talk.second.subsystemIds);
        entry["zone_ids"] =
            IdArray(std::vector<int>(talk.second.zoneIds.begin(), talk.second.zoneIds.end()));
        list.append(entry);
    }
    return list;
}
