#include "protocol/server_call.h"

#include <atomic>
#include <cstdint>
#include <utility>

#include "pa/header_texts.h"
#include "pa/http_request.h"
#include "pa/reply_envelope.h"
#include "protocol/exchange_outcome.h"
#include "protocol/link_outage.h"
#include "protocol/pa_protocol.h"
#include "protocol/tls_failure_log.h"
#include "runtime/transfer_engine.h"
#include "runtime/worker_threads.h"

namespace {

// The tree and the text, with their share of the parse budget, are gone when this returns.
ServerCallEnd ReadReply(std::string text, const std::atomic<uint8_t>* stop,
                        const ReplyReader& read) {
    const ParsedReply parsed(std::move(text), stop);
    if (!parsed.Parsed()) return ServerCallEnd::kNotParsed;
    read(parsed.Root());
    return ServerCallEnd::kParsed;
}

// For the service thread after an exchange: when polls have had to wait seconds for one of the
// kept connections, one level-4 line says so, once in the module's life, not once per RTU: the
// kept connections are one bound for every RTU of the server, so one line says all, where a
// line from each RTU waiting would be thousands; and a site that outgrows the bound outgrows
// it in every burst after, which must not fill the log either. A host call.
void LogConnectionShortage(CPaProtocol& protocol) {
    long limit = 0;
    long waitedSeconds = 0;
    if (!TakeConnectionShortage(limit, waitedSeconds)) return;
    protocol.Log(4,
                 "RTU[%d] polls waited %ld s for one of the %ld kept connections to the PA "
                 "server: the RTUs' polls do not fit; raise Transport max_connections",
                 protocol.RtuNumber(), waitedSeconds, limit);
}

}  // namespace

ServerCallEnd CallServer(CPaProtocol& protocol, const ServerCall& call, int rtuNumber,
                         std::string body, const ReplyReader& read, const ReplySettler& settle) {
    const bool forCommand = IsCommand(call);
    std::atomic<uint8_t>& stop = forCommand ? protocol.txflag : protocol.rxflag;
    std::string headers =
        call.endpoint.tokenHeaders ? TokenHeaders(protocol.Token()) : std::string(kPlainHeaders);
    if (call.keepsHeaderText) protocol.requestHeaders = headers;
    const TransportSettings& transport = protocol.transport;
    std::string replyText;
    std::string tlsReason;
    const int result = HttpRequest(
        EndpointRequest(call.endpoint, protocol.serverUrl + call.endpoint.path, std::move(headers),
                        std::move(body), transport.https ? &transport.tls : nullptr),
        replyText, &stop, &tlsReason);
    const std::string tlsFailure = NoteTlsFailure(protocol, tlsReason);
    if (!forCommand && !tlsFailure.empty()) LogTlsFailure(protocol, tlsFailure);
    if (!forCommand) LogConnectionShortage(protocol);
    // An exchange cut short because the object is going away leaves no report behind.
    const bool cutShort = result != kHttpReply && stop != 0;
    const std::string outageLine =
        cutShort ? std::string() : NoteLinkOutcome(protocol, result, replyText, tlsReason);

    if (!forCommand) {
        if (cutShort) return ServerCallEnd::kCutShort;
        // The link report and the first flags follow the transport alone; a refusal in the
        // reply is a link that works.
        if (ReportExchangeOutcome(protocol, rtuNumber, result) && call.onAnswered != nullptr) {
            call.onAnswered(protocol);
        }
        LogLinkOutcome(protocol, outageLine);
        if (replyText.empty()) {
            protocol.Log(4, "%s", call.emptyReplyLine);
            return ServerCallEnd::kNoReplyText;
        }
        return ReadReply(std::move(replyText), &stop, read);
    }

    // The flags that the exchange leaves are written first, then `idle`, then the service loop
    // is woken, once: it reads `idle` before the flags, so whenever it sees `idle` back at 1,
    // woken or at the end of a wait of its own, it also sees the login that a failed exchange
    // asks for.
    if (!cutShort && NoteExchangeOutcome(protocol, result) && call.onAnswered != nullptr) {
        call.onAnswered(protocol);
    }
    // The service loop may go on before the reply is read: the server has had its say.
    protocol.idle = 1;
    WakeServiceLoop();
    if (cutShort) return ServerCallEnd::kCutShort;

    // Read in full, and the tree freed, before any host call: the answer is known before a
    // host call in which the thread might be stopped, and a slow host never holds the share
    // of the parse budget that other RTUs' large replies wait for.
    const ServerCallEnd end = replyText.empty() ? ServerCallEnd::kNoReplyText
                                                : ReadReply(std::move(replyText), &stop, read);
    if (settle) settle(end);

    if (!tlsFailure.empty()) LogTlsFailure(protocol, tlsFailure);
    ReportLinkState(protocol, rtuNumber, result);
    LogLinkOutcome(protocol, outageLine);
    if (end == ServerCallEnd::kNoReplyText) protocol.Log(4, "%s", call.emptyReplyLine);
    return end;
}
