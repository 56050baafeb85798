#pragma once
// The one procedure by which the protocol object asks the PA server something: send the
// request, note what the transport says, report the link, and read the reply under the parse
// budget. Each request keeps only its own differences, in a ServerCall. Its callers and what it
// calls: docs/architecture.md, "The path of one request".

#include <json/json.h>

#include <functional>
#include <string>

#include "pa/pa_endpoints.h"

class CPaProtocol;

struct ServerCall {
    const PaEndpoint& endpoint;  // path, method, header text, whether it may be sent twice
    const char* emptyReplyLine;  // logged at level 4 when no reply text came
    // Flag writes once a reply arrived (null: none). No host call.
    void (*onAnswered)(CPaProtocol& protocol);
    // The directory polls keep the header text in `requestHeaders`.
    bool keepsHeaderText;
};

// A request that switches a microphone is a host command, made on `txprocess` and ended by
// `txflag`; the others run on `rxprocess` and are ended by `rxflag` (see CallServer).
inline bool IsCommand(const ServerCall& call) {
    return call.endpoint.switchesMicrophone;
}

enum class ServerCallEnd {
    kCutShort,     // the stop flag ended the exchange: no report, no log line, no flag
    kNoReplyText,  // no reply text came (reported, and the empty-reply line logged)
    kNotParsed,    // a reply text that does not parse: an answer that changes nothing
    kParsed,       // the reader has read it
};

// Reads a parsed reply while its share of the parse budget is held: no host call.
using ReplyReader = std::function<void(const Json::Value& root)>;
// For a command: what the reply decided, written before the first host call after it.
using ReplySettler = std::function<void(ServerCallEnd end)>;

// Sends `body` with HttpRequest to `serverUrl` followed by the endpoint's path, with the
// endpoint's header text (the token header built from `token`), the object's transport and the
// stop flag of the calling thread. Unless the stop flag cut it short: without a reply it sets
// `needRegister` and `needToken`.
//
// On `rxprocess`, in this order: a TLS failure logged once per spell (NoteTlsFailure; the stop
// flag cut short nothing yet), the kept-connection shortage said once in the module's life,
// the link report (kind 1 for `rtuNumber`, 1 when a reply arrived), `onAnswered`, the
// empty-reply line, then the reply read. On `txprocess` nothing reaches the host before the
// answer is known: the flags and `onAnswered`, `idle` back to 1 and the service loop woken
// once (also when cut short), the reply read and its parse tree freed, `settle`; then the TLS
// failure, the link report and the empty-reply line. Never throws on any reply.
ServerCallEnd CallServer(CPaProtocol& protocol, const ServerCall& call, int rtuNumber,
                         std::string body, const ReplyReader& read,
                         const ReplySettler& settle = nullptr);
