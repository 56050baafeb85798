#pragma once
// One blocking HTTP exchange: a request goes out, and what came back is told as a result. The
// transport knows no server's paths, bodies or header lines; the caller says what to send and
// how, and reads the reply itself.

#include <atomic>
#include <cstdint>
#include <string>

#include "http/tls_settings.h"

enum class HttpMethod { kGet, kPost, kDelete };

struct HttpExchangeRequest {
    HttpMethod method = HttpMethod::kGet;
    std::string url;          // "http://..." without `tls`, "https://..." with it
    std::string headerLines;  // extra header lines, each ending in "\r\n"
    std::string body;         // sent with its Content-Length whatever the method
    // False for a request that must never reach the server twice: it gets a connection of its
    // own that is not kept, so libcurl never sends it again after a kept one died under it.
    bool mayResend = true;
    // True for a request that never waits behind the others for one of the module's kept
    // connections.
    bool aheadOfOthers = false;
    const TlsSettings* tls = nullptr;  // HTTPS with these settings; null: plain HTTP
};

enum class HttpOutcome {
    kReply,          // a reply with a body arrived, whatever its HTTP status
    kNoReply,        // nothing usable: no body in time, a broken transfer, or the stop flag
    kConnectFailed,  // the connection was refused or could not be made (a name not found too)
    kTlsFailed       // the TLS link could not be set up
};

struct HttpExchangeResult {
    HttpOutcome outcome = HttpOutcome::kNoReply;
    // The outcome was there when the bound was judged to have run out (the steady 8 s, or 8
    // calendar seconds on from the start): it is handed over all the same, and the caller
    // decides what so late an answer counts for.
    bool late = false;
    std::string body;       // kReply: the reply body, byte for byte
    long systemError = 0;   // kConnectFailed, kTlsFailed: the system's error number; 0: none given
    std::string tlsReason;  // kTlsFailed: libcurl's words for why
};

// Sends `request` and waits for its outcome, at most about 9 seconds from when it could start
// (a request that waits for one of the module's kept connections waits at most as long for
// it): 8 seconds on the steady clock, or sooner once the calendar (http/exchange_calendar.h)
// has moved 8 whole seconds on from the start, as whole seconds of it turn or it is set
// forward; a calendar set back never ends the wait. An outcome that has arrived is always
// taken before the bound is judged, so it is never lost: one taken when the bound has run out
// is `late`. A reply whose body is empty is no reply: the exchange waits on to its bound. When
// `stop` is given and becomes non-zero, the exchange ends with kNoReply; whoever sets it ends
// the wait at once through the calling thread's ExchangeWaker (runtime/exchange_waker.h). The
// transfer runs on the module's transfer engine (runtime/transfer_engine.h), which a
// use taken on the host's thread must keep running (without one the exchange gets no reply);
// this thread only waits for it. A host name is looked up afresh for every exchange, one
// look-up at a time per name for the whole module (http/name_lookup.h); one that does not
// answer holds neither the bound nor the stop up. A URL whose scheme is not the one the
// exchange speaks, or that does not parse, is sent nowhere and ends by the bound. Never
// throws.
HttpExchangeResult RunHttpExchange(const HttpExchangeRequest& request,
                                   const std::atomic<uint8_t>* stop = nullptr);
