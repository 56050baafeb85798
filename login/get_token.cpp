// Token request: trades the application id for the access token that every directory and
// microphone request carries in its "AccessTokenThird" header line.

#include <json/json.h>

#include "http/header_texts.h"
#include "http/http_request.h"
#include "login/login_reply.h"
#include "login/login_texts.h"
#include "login/masked_secret.h"
#include "protocol/pa_protocol.h"

namespace {

constexpr char kGetTokenPath[] = "/auth/gettoken";

}  // namespace

void CPaProtocol::GetToken(std::string appId, int32_t timeKey) {
    const int rtuNumber = RtuNumber();
    const std::string url = serverUrl + kGetTokenPath;

    Json::Value body;  // stays null, written as "null", when both members are left out
    if (!appId.empty()) {
        body["appid"] = appId;
    } else {
        Log(4, "app_id is NULL!");
    }
    if (timeKey < 0) {
        Log(4, "timeKey < 0!");
    } else {
        body["timeKey"] = timeKey;
    }

    std::string replyText;
    const int result =
        HttpRequest(url, kPlainHeaders, Json::FastWriter().write(body), replyText, &rxflag);
    // An exchange cut short because the object is going away leaves no report behind.
    if (result != kHttpReply && rxflag != 0) return;

    // The link report and the first flags follow the transport alone.
    if (result == kHttpReply) {
        ReportState(static_cast<uint16_t>(rtuNumber), kReportLinkState, 1);
        needToken = 0;
    } else {
        ReportState(static_cast<uint16_t>(rtuNumber), kReportLinkState, 0);
        needRegister = 1;
        needToken = 1;
    }

    if (replyText.empty()) {
        Log(4, "token_callback is NULL!");
        return;
    }
    LoginReply reply;
    // A reply that does not parse still counts as an answer: the token stays as it was and
    // the next request waits for the token period.
    if (!ReadLoginReply(replyText, "token", reply)) return;

    if (!reply.success) {
        needRegister = 1;
        needToken = 1;
        Log(1, kTokenRefusalFormat, rtuNumber, reply.message.c_str(), reply.code);
        return;
    }
    // The token goes into a header line; one that could end that line is not taken.
    if (HasControlCharacter(reply.payload)) {
        needRegister = 1;
        needToken = 1;
        Log(4, kTokenRefusedForCharactersFormat, rtuNumber);
        return;
    }
    needToken = 0;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        token = reply.payload;
    }
    Log(1, kTokenSuccessFormat, MaskedSecret(reply.payload).c_str());
}
