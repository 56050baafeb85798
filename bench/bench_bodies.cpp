/*
 * Builds JSON texts for the benchmarks as jsoncpp values turned into strings. Replies start from
 * the success envelope of Accepted, get a "result" array and go through Compact; the start-mic
 * request uses neither and is written by FastWriter. Nothing is kept between calls, so equal
 * arguments give equal bytes.
 */
#include "bench/bench_bodies.h"

#include <json/json.h>

namespace {

std::string Compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

Json::Value Accepted() {
    Json::Value reply(Json::objectValue);
    reply["success"] = true;
    reply["code"] = 0;
    reply["message"] = "ok";
    return reply;
}

Json::Value DirectoryEntry(DirectoryList list, int id) {
    const std::string number = std::to_string(id);
    Json::Value entry(Json::objectValue);
    entry["id"] = id;
    switch (list) {
        case DirectoryList::kCallStations:
            entry["name"] = "Call station " + number;
            entry["status"] = "idle";
            break;
        case DirectoryList::kSubsystems:
            entry["name"] = "Subsystem " + number;
            break;
        case DirectoryList::kZones:
            entry["name_en"] = "Zone " + number;
            entry["name_zh"] = "\xE5\x8C\xBA\xE5\x9F\x9F" + number;  // "区域" and the number
            break;
    }
    return entry;
}

}  // namespace

std::string StartMicRequestBody() {
    Json::Value body(Json::objectValue);
    body["call_station_id"] = 301;
    body["subsystem_ids"].append(101u);
    body["subsystem_ids"].append(102u);
    body["zone_ids"].append(1);
    body["zone_ids"].append(4);
    // FastWriter ends the text with a line feed, which Compact does not:
    // {"call_station_id":301,"subsystem_ids":[101,102],"zone_ids":[1,4]} and the feed.
    return Json::FastWriter().write(body);
}

std::string StartMicReplyBody() {
    Json::Value reply = Accepted();
    Json::Value& result = reply["result"];
    result = Json::Value(Json::arrayValue);
    for (const int zone : {1, 4}) {
        Json::Value outcome(Json::objectValue);
        outcome["id"] = zone;
        outcome["result"] = true;
        outcome["reason"] = "ok";
        result.append(outcome);
    }
    return Compact(reply);
}

std::string DirectoryReplyBody(DirectoryList list, size_t entries) {
    Json::Value reply = Accepted();
    Json::Value& result = reply["result"];
    // Made an array before the loop, so that zero entries give [] and not null.
    result = Json::Value(Json::arrayValue);
    for (size_t i = 0; i < entries; ++i) {
        // Ids count from 1, so 200 entries carry ids 1 to 200; the count has to fit an int.
        result.append(DirectoryEntry(list, static_cast<int>(i) + 1));
    }
    return Compact(reply);
}

const char* DirectoryListName(DirectoryList list) {
    switch (list) {
        case DirectoryList::kCallStations:
            return "call_stations";
        case DirectoryList::kSubsystems:
            return "subsystems";
        case DirectoryList::kZones:
            return "zones";
    }
    return "";
}
