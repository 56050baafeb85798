#pragma once
// The part of the reply envelope that the registration and the token request read.

#include <cstdint>
#include <string>

struct LoginReply {
    bool success = false;  // "success"; missing or not a truth value reads as false
    int32_t code = 0;      // "code"
    std::string message;   // "message"
    std::string payload;   // the granted value: "regappid" or "token"
};

// Parses `text` strictly and reads the four members, all before any is acted on. Returns
// false when the text does not parse. Wrong-typed members read as missing; never throws.
bool ReadLoginReply(const std::string& text, const char* payloadKey, LoginReply& reply);
