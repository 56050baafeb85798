#include "mic/mic_exchange.h"

#include <json/json.h>

#include <utility>

#include "http/header_texts.h"
#include "http/http_request.h"
#include "http/reply_envelope.h"
#include "mic/commands_in_flight.h"
#include "protocol/exchange_outcome.h"
#include "protocol/pa_protocol.h"
#include "protocol/server_exchange.h"
#include "runtime/worker_threads.h"

namespace {

// What a reply says, read in full before any host call: the parse tree and its share of the
// parse budget are gone before the first log line, and the answer is known before a host call
// in which the thread might be stopped.
struct MicReply {
    bool text = false;        // a reply text came
    bool parsed = false;      // and it parsed
    bool success = false;     // "success"
    bool listed = false;      // "result" is an array
    int listSize = 0;         // of so many elements
    bool anyAccepted = false; // one of which has "result" true

    // The server may refuse the request as a whole and still accept it for some of its
    // parts: one element with "result" true is enough for the host to hear yes.
    uint8_t Answer() const { return parsed && (success || anyAccepted) ? 1 : 0; }
};

MicReply ReadMicReply(std::string text, const std::atomic<uint8_t>* stop) {
    MicReply reply;
    reply.text = !text.empty();
    if (!reply.text) return reply;
    const ParsedReply parsed(std::move(text), stop);
    if (!parsed.Parsed()) return reply;
    reply.parsed = true;
    const Json::Value& root = parsed.Root();
    reply.success = EnvelopeSuccess(root);
    const Json::Value& list = EnvelopeArray(root, "result");
    reply.listed = list.isArray();
    if (!reply.listed) return reply;
    reply.listSize = ElementCount(list);
    for (Json::ArrayIndex i = 0; i < list.size() && !reply.anyAccepted; ++i) {
        reply.anyAccepted = ValueAsBool(Member(list[i], "result"));
    }
    return reply;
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
    std::string tlsFailure;
    NoteCommandSending(rtuNumber);
    const int result = ExchangeWithServerQuietly(protocol, url, headers, body, replyText,
                                                 &protocol.txflag, tlsFailure);
    // An exchange cut short because the object is going away leaves no report behind, and
    // its command is neither answered nor removed.
    const bool cutShort = result != kHttpReply && protocol.txflag != 0;

    // The flags that the exchange leaves are written first, then `idle`, then the service loop
    // is woken, once: it reads `idle` before the flags, so whenever it sees `idle` back at 1,
    // woken or at the end of a wait of its own, it also sees the login that a failed exchange
    // asks for. A command that reached the server ends a pause after failed logins.
    if (!cutShort && NoteExchangeOutcome(protocol, result)) protocol.serverReached = 1;
    // The service loop may go on before the reply is read: the server has had its say.
    protocol.idle = 1;
    WakeServiceLoop();
    if (cutShort) return;

    const MicReply reply = ReadMicReply(std::move(replyText), &protocol.txflag);
    resultByte = reply.Answer();
    NoteCommandAnswer(rtuNumber, reply.Answer());

    if (!tlsFailure.empty()) LogTlsFailure(protocol, tlsFailure);
    // The link report follows the transport alone; a refusal below is a link that works.
    ReportLinkState(protocol, rtuNumber, result);
    if (!reply.text) {
        protocol.Log(4, "%s", request.emptyReplyLine);
        return;
    }
    // A reply that does not parse was still an answer (reported above), but never a yes.
    if (!reply.parsed) return;
    if (reply.success) {
        protocol.Log(1, request.successFormat, rtuNumber);
    } else {
        protocol.Log(4, request.failureFormat, rtuNumber);
    }
    if (!reply.listed) return;
    if (request.listLineCounts) {
        protocol.Log(1, request.listLine, reply.listSize);
    } else {
        protocol.Log(1, "%s", request.listLine);
    }
}
