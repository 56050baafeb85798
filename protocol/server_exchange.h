#pragma once
// One exchange of the protocol object with the PA server, over the transport its ini file
// chose.

#include <atomic>
#include <cstdint>
#include <string>

#include "http/http_exchange.h"

class CPaProtocol;

// HttpRequest (pa/http_request.h) for `url`, through the exchange in use
// (protocol/exchange_seam.h), with the object's transport. When the TLS link cannot be set up,
// libcurl's words for why go to the log at level 4, once for each reason while the failures last:
// the service loop tries again every 100 ms turn, and a server may answer one way and then another
// (an alert, or a connection closed before the request). An exchange without a TLS failure ends the
// spell, so the next failure is logged again.
int ExchangeWithServer(CPaProtocol& protocol, const std::string& url, const std::string& headers,
                       const std::string& body, std::string& reply,
                       const std::atomic<uint8_t>* stop);

// The same for `request`, whose TLS settings the object's transport sets, and without a host
// call: a TLS failure that is to be logged is left in `failureToLog` (empty when none), for
// LogTlsFailure once the caller has done what must come first. `tlsReason`, when given,
// holds the TLS failure's reason every time, logged or not (empty when there was none).
int ExchangeWithServerQuietly(CPaProtocol& protocol, HttpExchangeRequest request,
                              std::string& reply, const std::atomic<uint8_t>* stop,
                              std::string& failureToLog, std::string* tlsReason = nullptr);
void LogTlsFailure(CPaProtocol& protocol, const std::string& failure);

// For the service thread after an exchange: when polls have had to wait seconds for one of the
// kept connections, one level-4 line says so, once in the module's life. A host call.
void LogConnectionShortage(CPaProtocol& protocol);
