#pragma once
// The JSON envelope in which the PA server answers every request.

#include <json/json.h>

#include <cstdint>
#include <string>

// Parses `text` with the strict reader (no comments; the top level must be an object or an
// array). Returns false, leaving `root` null, when it does not parse. Never throws.
bool ParseReply(const std::string& text, Json::Value& root);

// Envelope members, read by name with the conversions the server's types allow; a member
// that is missing, or whose type cannot be converted, reads as its default (false, 0, "").
// A root that is not an object has no members. Never throw.
bool EnvelopeSuccess(const Json::Value& root);
int32_t EnvelopeInt(const Json::Value& root, const char* key);
std::string EnvelopeString(const Json::Value& root, const char* key);

// The member `key` when it is an array, else null (so that isArray() is false).
const Json::Value& EnvelopeArray(const Json::Value& root, const char* key);

// The number of elements of `list`, for a count in a log line; at most INT_MAX.
int ElementCount(const Json::Value& list);

// The member `key` of `object`, or null when `object` is not an object or lacks it.
const Json::Value& Member(const Json::Value& object, const char* key);

// Conversions of any JSON value, for payload elements: defaults as above.
bool ValueAsBool(const Json::Value& value);
int32_t ValueAsInt(const Json::Value& value);
std::string ValueAsString(const Json::Value& value);
