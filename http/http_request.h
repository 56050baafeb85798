#pragma once
// One blocking HTTP exchange with the PA server.

#include <atomic>
#include <cstdint>
#include <string>

#include "http/tls_settings.h"

// Result codes of HttpRequest.
enum : int {
    kHttpReply = 1,          // a reply body arrived; `reply` holds it byte for byte
    kHttpNoReply = 0,        // nothing usable within the time bound (or the stop flag was set)
    kHttpConnectFailed = -1  // the connection failed; `reply` holds the connect-failure text
};

// Sends one request to `url` and waits for its reply body, at most about 9 seconds (an
// 8-second bound in whole seconds, waited for in 1000 ms steps) from when it could start: a
// request that waits for one of the module's kept connections waits at most as long for it. The method follows from the
// request: DELETE for the stop-mic path, GET for an empty body, POST otherwise. `headers` are extra
// header lines, each ending in "\r\n". `reply` is the caller's; it is normally empty on entry, and
// a non-empty one ends the exchange at once. When `stop` is given and becomes non-zero, the
// exchange ends with kHttpNoReply; whoever sets it ends the wait at once through the calling
// thread's ExchangeWaker (runtime/exchange_waker.h). The transfer runs on the transfer engine of
// the URL's server (runtime/transfer_engine.h), which a use taken on the host's thread must keep
// running (without one the exchange gets no reply); this thread only waits for it. A host name
// is looked up afresh for every exchange, one look-up at a time per name for the whole module
// (http/name_lookup.h); one that does not answer holds neither the bound nor the stop up. With
// `tls` the URL must be "https" and the
// exchange runs over TLS with those settings; without, it must be plain "http". A TLS link that
// cannot be set up fails like a refused connection, and `tlsFailure`, when given, then holds
// libcurl's words for why (it is emptied otherwise). Never throws.
int HttpRequest(const std::string& url, const std::string& headers, const std::string& body,
                std::string& reply, const std::atomic<uint8_t>* stop = nullptr,
                const TlsSettings* tls = nullptr, std::string* tlsFailure = nullptr);
