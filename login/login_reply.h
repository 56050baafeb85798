#pragma once
// The part of the reply envelope that the registration and the token request read.

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <string>

struct LoginReply {
    bool success = false;  // "success"; missing or not a truth value reads as false
    int32_t code = 0;      // "code"
    std::string message;   // "message"
    std::string payload;   // the granted value: "regappid" or "token"
};

// The four members from a reply already parsed, all before any is acted on. A number or truth
// value in "message" or the payload reads as its text; arrays, objects and null read as
// missing, as do wrong-typed "success" and "code".
void ReadLoginMembers(const Json::Value& root, const char* payloadKey, LoginReply& reply);
