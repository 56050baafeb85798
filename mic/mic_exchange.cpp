#include "mic/mic_exchange.h"

#include <json/json.h>

#include <utility>

#include "http/header_texts.h"
#include "http/http_request.h"
#include "http/reply_envelope.h"
#include "protocol/exchange_outcome.h"
#include "protocol/pa_protocol.h"
#include "protocol/server_exchange.h"
#include "runtime/worker_threads.h"

namespace {

// The server may refuse the request as a whole and still accept it for some of its parts:
// one element with "result" true is enough for the host to hear yes.
bool AnyElementAccepted(const Json::Value& list) {
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        if (ValueAsBool(Member(list[i], "result"))) return true;
    }
    return false;
}

}  // namespace

void RunMicRequest(CPaProtocol& protocol, const MicRequest& request, const std::string& body,
                   std::atomic<uint8_t>& resultByte) {
    // No request on the defaults while the configuration file waits to be read again (and the
    // service loop may be writing the configuration): the host hears no.
    if (protocol.configPending != 0) {
        resultByte = 0;
        protocol.idle = 1;
        WakeServiceLoop();
        return;
    }
    const int rtuNumber = protocol.RtuNumber();
    const std::string url = protocol.serverUrl + request.path;
    const std::string headers = TokenHeaders(protocol.Token());
    std::string replyText;
    const int result =
        ExchangeWithServer(protocol, url, headers, body, replyText, &protocol.txflag);
    // The service loop may go on before the reply is read: the server has had its say.
    protocol.idle = 1;
    WakeServiceLoop();
    // An exchange cut short because the object is going away leaves no report behind, and
    // its command is neither answered nor removed.
    if (result != kHttpReply && protocol.txflag != 0) return;

    // The link report follows the transport alone; a refusal below is a link that works.
    // A command that reached the server ends a pause after failed logins; one that failed asks
    // for a new login. Either way the service loop looks at once.
    if (ReportExchangeOutcome(protocol, rtuNumber, result)) protocol.serverReached = 1;
    WakeServiceLoop();

    if (replyText.empty()) {
        protocol.Log(4, "%s", request.emptyReplyLine);
        return;
    }
    // A reply that does not parse was still an answer (reported above), but never a yes.
    const ParsedReply reply(std::move(replyText), &protocol.txflag);
    if (!reply.Parsed()) return;
    const Json::Value& root = reply.Root();

    if (EnvelopeSuccess(root)) {
        resultByte = 1;
        protocol.Log(1, request.successFormat, rtuNumber);
    } else {
        resultByte = 0;
        protocol.Log(4, request.failureFormat, rtuNumber);
    }
    const Json::Value& list = EnvelopeArray(root, "result");
    if (!list.isArray()) return;
    if (request.listLineCounts) {
        protocol.Log(1, request.listLine, ElementCount(list));
    } else {
        protocol.Log(1, "%s", request.listLine);
    }
    if (AnyElementAccepted(list)) resultByte = 1;
}
