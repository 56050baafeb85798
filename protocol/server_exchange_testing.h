#pragma once
// For tests: one exchange of the object with the PA server for a URL, logged as it goes.

#include <atomic>
#include <cstdint>
#include <string>

#include "protocol/server_exchange.h"

// ExchangeWithServerQuietly for the request that HttpRequest's URL form makes of `url`,
// `headers` and `body` (RequestForUrl), with its TLS failure logged at once.
int ExchangeWithServer(CPaProtocol& protocol, const std::string& url, const std::string& headers,
                       const std::string& body, std::string& reply,
                       const std::atomic<uint8_t>* stop);
