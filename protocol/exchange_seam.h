#pragma once
// The table of functions through which the protocol object makes its exchanges with the PA
// server. The product's table runs HttpRequest; a test, a fuzz target or a benchmark puts its
// own in place through protocol/exchange_seam_testing.h, so that every build links the same
// objects.

#include <atomic>
#include <cstdint>
#include <string>

#include "http/http_exchange.h"

struct ExchangeBackend {
    // One exchange as HttpRequest (pa/http_request.h) makes it: its result code, the reply
    // text in `reply`, libcurl's words for a TLS failure in `tlsFailure`. Never throws.
    int (*exchange)(const HttpExchangeRequest& request, std::string& reply,
                    const std::atomic<uint8_t>* stop, std::string* tlsFailure);
};

// The table in use; the product's unless a test has put another in place.
const ExchangeBackend& ExchangeBackendInUse();
