#pragma once
// The reply envelope that every answer of the PA server shares: "success", "code",
// "message" and at most one payload member.

#include <json/json.h>

#include <string>

constexpr int kCodeOk = 200;
constexpr int kCodeBadRequest = 400;
constexpr int kCodeUnauthorized = 401;
constexpr int kCodeForbidden = 403;
constexpr int kCodeNotFound = 404;
constexpr int kCodeMethodNotAllowed = 405;
constexpr int kCodeConflict = 409;
constexpr int kCodeServerError = 500;

Json::Value Accepted();
Json::Value Refused(int code, const std::string& message);

// A whole number member that fits 32 bits; false when it is missing or of another type.
bool ReadInt(const Json::Value& object, const char* key, int& out);

// One-line JSON with UTF-8 texts written as they are (as a server would send them).
std::string WriteCompact(const Json::Value& value);
