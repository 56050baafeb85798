// Application registration: trades the configured login name and user number for an
// application id, which the token request then sends.

#include <json/json.h>

#include "http/header_texts.h"
#include "http/http_request.h"
#include "login/login_reply.h"
#include "login/login_texts.h"
#include "login/masked_secret.h"
#include "protocol/pa_protocol.h"

namespace {

constexpr char kRegAppIdPath[] = "/auth/regappid";

}  // namespace

void CPaProtocol::RegAppId(std::string authNameCopy, int32_t userNumber) {
    const int rtuNumber = RtuNumber();
    const std::string url = serverUrl + kRegAppIdPath;

    Json::Value body;  // stays null, written as "null", when both members are left out
    if (!authNameCopy.empty()) {
        body["authName"] = authNameCopy;
    } else {
        Log(4, "authName is NULL!");
    }
    if (userNumber < 0) {
        Log(4, "userNum < 0!");
    } else {
        body["userNum"] = userNumber;
    }

    std::string replyText;
    const int result =
        HttpRequest(url, kPlainHeaders, Json::FastWriter().write(body), replyText, &rxflag);
    // An exchange cut short because the object is going away leaves no report behind.
    if (result != kHttpReply && rxflag != 0) return;

    // The link report and the first flags follow the transport alone.
    if (result == kHttpReply) {
        ReportState(static_cast<uint16_t>(rtuNumber), kReportLinkState, 1);
        needRegister = 0;
        needToken = 1;
    } else {
        ReportState(static_cast<uint16_t>(rtuNumber), kReportLinkState, 0);
        needRegister = 1;
        needToken = 1;
    }

    if (replyText.empty()) {
        Log(4, "appid_callback is NULL!");
        return;
    }
    LoginReply reply;
    // A reply that does not parse still counts as an answer: registration stays done.
    if (!ReadLoginReply(replyText, "regappid", reply)) return;

    if (reply.success) {
        needRegister = 0;
        needToken = 1;  // a new application id always asks for a new token
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            regAppId = reply.payload;
        }
        Log(1, kRegAppIdSuccessFormat, MaskedSecret(reply.payload).c_str());
    } else {
        needRegister = 1;
        needToken = 1;
        Log(1, kRegAppIdRefusalFormat, rtuNumber, reply.message.c_str(), reply.code);
    }
}
