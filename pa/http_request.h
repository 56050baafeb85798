#pragma once
// One exchange with the PA server as the PA code reads it: a result code and the reply text.
// Its place on the way of a request: docs/architecture.md, "The path of one request".

#include <atomic>
#include <cstdint>
#include <string>

#include "http/http_exchange.h"
#include "http/tls_settings.h"

// Result codes of HttpRequest.
enum : int {
    kHttpReply = 1,          // a reply body arrived; `reply` holds it byte for byte
    kHttpNoReply = 0,        // nothing usable within the time bound (or the stop flag was set)
    kHttpConnectFailed = -1  // the connection failed; `reply` holds the connect-failure text
};

// Runs `request` (http/http_exchange.h) and turns its outcome into the reply text that the
// callers read (HttpEventHandler): the body of a reply, the connect-failure text of a
// connection or TLS link that could not be made. The result code then follows from that text:
// none yet is kHttpNoReply, one that holds "connect failed, error code:" (a server's body too)
// kHttpConnectFailed, any other kHttpReply; an outcome that was there only when the bound had
// run out is kHttpNoReply with its text all the same, which the caller still reads. `reply` is the
// caller's; it is normally empty on entry, and a non-empty one ends the exchange at once, before
// anything is sent, as does a `stop` already set. When the TLS link cannot be set up, `tlsFailure`,
// when given, holds libcurl's words for why (it is emptied otherwise). Never throws. A test's
// stand-in (pa/http_request_testing.h) answers in its place when one is set.
int HttpRequest(const HttpExchangeRequest& request, std::string& reply,
                const std::atomic<uint8_t>* stop = nullptr, std::string* tlsFailure = nullptr);

// The same for `url`, whose method and resending follow from its path: DELETE for the stop-mic
// path, GET for an empty body, POST otherwise; a start-mic or stop-mic is never sent twice and
// never waits for a kept connection. `headers` are extra header lines, each ending in "\r\n".
// With `tls` the URL must be "https" and the exchange runs over TLS with those settings;
// without, it must be plain "http".
int HttpRequest(const std::string& url, const std::string& headers, const std::string& body,
                std::string& reply, const std::atomic<uint8_t>* stop = nullptr,
                const TlsSettings* tls = nullptr, std::string* tlsFailure = nullptr);

// The result code for a reply text as it stands, by the rule above.
int ReplyTextResult(const std::string& reply);
