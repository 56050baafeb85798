#include "mic/mic_exchange.h"

#include <json/json.h>

#include "mic/commands_in_flight.h"
#include "pa/http_request.h"
#include "pa/reply_envelope.h"
#include "protocol/exchange_outcome.h"
#include "protocol/pa_protocol.h"
#include "runtime/worker_threads.h"

namespace {

// What a reply says, read in full before any host call: the parse tree and its share of the
// parse budget are gone before the first log line, and the answer is known before a host call
// in which the thread might be stopped.
struct MicReply {
    bool text = false;         // a reply text came
    bool parsed = false;       // and it parsed
    bool success = false;      // "success"
    bool listed = false;       // "result" is an array
    int listSize = 0;          // of so many elements
    bool anyAccepted = false;  // one of which has "result" true
    // The server's own envelope; a failed connection's text has neither member.
    bool refusalSaid = false;
    int32_t code = 0;
    std::string message;

    // The server may refuse the request as a whole and still accept it for some of its
    // parts: one element with "result" true is enough for the host to hear yes.
    uint8_t Answer() const { return parsed && (success || anyAccepted) ? 1 : 0; }
};

void ReadMicReply(const Json::Value& root, MicReply& reply) {
    reply.success = EnvelopeSuccess(root);
    reply.refusalSaid = root.isObject() && (root.isMember("code") || root.isMember("message"));
    reply.code = EnvelopeInt(root, "code");
    reply.message = EnvelopeText(root, "message");
    const Json::Value& list = EnvelopeArray(root, "result");
    reply.listed = list.isArray();
    if (!reply.listed) return;
    reply.listSize = ElementCount(list);
    for (Json::ArrayIndex i = 0; i < list.size() && !reply.anyAccepted; ++i) {
        reply.anyAccepted = ValueAsBool(Member(list[i], "result"));
    }
}

}  // namespace

void RunMicRequest(CPaProtocol& protocol, const MicRequest& request, const std::string& body,
                   std::atomic<uint8_t>& resultByte) {
    // No request on the defaults while the configuration file waits to be read again (and the
    // service loop may be writing the configuration): the host hears that the link is down,
    // then no, as for a request that found no server.
    if (protocol.configPending != 0) {
        resultByte = 0;
        protocol.idle = 1;
        WakeServiceLoop();
        ReportLinkState(protocol, protocol.RtuNumber(), kHttpNoReply);
        return;
    }
    const int rtuNumber = protocol.RtuNumber();
    CommandsInFlight* const inFlight = protocol.commandsInFlight.get();
    if (inFlight != nullptr) inFlight->NoteSending();
    MicReply reply;
    const ServerCallEnd end = CallServer(
        protocol, request.call, rtuNumber, body,
        [&](const Json::Value& root) { ReadMicReply(root, reply); },
        [&](ServerCallEnd settled) {
            reply.text = settled != ServerCallEnd::kNoReplyText;
            reply.parsed = settled == ServerCallEnd::kParsed;
            resultByte = reply.Answer();
            if (inFlight != nullptr) inFlight->NoteAnswer(reply.Answer());
        });
    // An exchange cut short because the object is going away leaves no report behind, and
    // its command is neither answered nor removed.
    if (end == ServerCallEnd::kCutShort) return;
    if (!reply.text) return;  // the empty-reply line is logged
    // A reply that does not parse was still an answer (reported above), but never a yes.
    if (!reply.parsed) return;
    if (reply.success) {
        protocol.Log(1, request.successFormat, rtuNumber);
    } else {
        protocol.Log(4, request.failureFormat, rtuNumber);
        if (reply.refusalSaid) {
            protocol.Log(4, request.refusalFormat, rtuNumber, reply.code, reply.message.c_str());
        }
    }
    if (!reply.listed) return;
    if (request.listLineCounts) {
        protocol.Log(1, request.listLine, reply.listSize);
    } else {
        protocol.Log(1, "%s", request.listLine);
    }
}
