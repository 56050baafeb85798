#include "login/login_exchange.h"

#include <json/json.h>

#include "protocol/pa_protocol.h"

bool RunLoginExchange(CPaProtocol& protocol, const LoginExchange& exchange, int rtuNumber,
                      const std::string& text, int32_t number, LoginReply& reply) {
    Json::Value body;  // stays null, written as "null", when both members are left out
    if (!text.empty()) {
        body[exchange.textKey] = text;
    } else {
        protocol.Log(4, "%s", exchange.textMissingLine);
    }
    if (number < 0) {
        protocol.Log(4, "%s", exchange.numberMissingLine);
    } else {
        body[exchange.numberKey] = number;
    }
    // A reply that does not parse still counts as an answer: the first flags stand.
    const ServerCallEnd end = CallServer(
        protocol, exchange.call, rtuNumber, Json::FastWriter().write(body),
        [&](const Json::Value& root) { ReadLoginMembers(root, exchange.payloadKey, reply); });
    return end == ServerCallEnd::kParsed;
}
