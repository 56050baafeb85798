#include "login/login_exchange.h"

#include <string>
#include <utility>

#include "http/header_texts.h"
#include "http/http_request.h"
#include "protocol/exchange_outcome.h"
#include "protocol/pa_protocol.h"
#include "protocol/server_exchange.h"

bool RunLoginExchange(CPaProtocol& protocol, const LoginExchange& exchange, int rtuNumber,
                      const Json::Value& body, LoginReply& reply) {
    const std::string url = protocol.serverUrl + exchange.path;
    std::string replyText;
    const int result = ExchangeWithServer(
        protocol, url, kPlainHeaders, Json::FastWriter().write(body), replyText, &protocol.rxflag);
    // An exchange cut short because the object is going away leaves no report behind.
    if (result != kHttpReply && protocol.rxflag != 0) return false;

    // The link report and the first flags follow the transport alone.
    if (ReportExchangeOutcome(protocol, rtuNumber, result)) exchange.markAnswered(protocol);

    if (replyText.empty()) {
        protocol.Log(4, "%s", exchange.emptyReplyLine);
        return false;
    }
    // A reply that does not parse still counts as an answer: the first flags stand.
    return ReadLoginReply(std::move(replyText), exchange.payloadKey, reply, &protocol.rxflag);
}
