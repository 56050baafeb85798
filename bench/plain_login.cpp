/*
 * Gets a token in two POST exchanges, each sent and checked by Granted: the text returned by the
 * first goes into the body of the second, beside the current time. An empty text stands for
 * failure at either step, so a failed first exchange ends the login without a second request.
 */
#include "bench/plain_login.h"

#include <json/json.h>

#include <ctime>

#include "bench/plain_request.h"
#include "pa/header_texts.h"

namespace {

// The member `key` of the reply when it came with "success" true, else an empty text.
std::string Granted(const std::string& url, const Json::Value& body, const char* key) {
    std::string reply;
    if (!PlainRequest("POST", url, kPlainHeaders, Json::FastWriter().write(body), reply)) {
        return std::string();
    }
    Json::Value root;
    Json::Reader reader(Json::Features::strictMode());
    // The object test must come before the lookups, since jsoncpp's lookup by key does not accept
    // an array or a number.
    if (!reader.parse(reply, root, false) || !root.isObject() || !root["success"].asBool() ||
        !root[key].isString()) {
        return std::string();
    }
    return root[key].asString();
}

}  // namespace

std::string PlainLogin(const std::string& baseUrl) {
    Json::Value registration(Json::objectValue);
    registration["authName"] = "vkad";
    registration["userNum"] = 5806;
    const std::string appId = Granted(baseUrl + "/auth/regappid", registration, "regappid");
    if (appId.empty()) return std::string();
    Json::Value tokenRequest(Json::objectValue);
    tokenRequest["appid"] = appId;
    tokenRequest["timeKey"] = static_cast<Json::Int>(std::time(nullptr));
    return Granted(baseUrl + "/auth/gettoken", tokenRequest, "token");
}
