/*
 * Builds the members that every reply starts from, and holds the shared JSON helpers for reading
 * an integer and writing one line.
 */
#include "tools/pa-sim/envelope.h"

Json::Value Accepted() {
    Json::Value reply(Json::objectValue);
    reply["success"] = true;
    reply["code"] = kCodeOk;
    reply["message"] = "ok";
    return reply;
}

Json::Value Refused(int code, const std::string& message) {
    Json::Value reply(Json::objectValue);
    reply["success"] = false;
    reply["code"] = code;
    reply["message"] = message;
    return reply;
}

bool ReadInt(const Json::Value& object, const char* key, int& out) {
    // The object test comes first because a key lookup on an array or a text is an error in
    // JsonCpp. A missing key reads as null, which isInt rejects.
    if (!object.isObject() || !object[key].isInt()) return false;
    out = object[key].asInt();
    return true;
}

std::string WriteCompact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}
