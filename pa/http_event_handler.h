#pragma once
// Turns the outcome of an exchange into the reply text that the PA code reads.

#include <cstdint>
#include <string>

#include "http/http_exchange.h"

// The text a failed connection leaves in the reply: a JSON object whose key and value both
// carry `status`, formatted into a zero-filled 64-byte buffer (the longest takes 53).
std::string ConnectFailureText(uint32_t status);

// A connection or TLS link that could not be made writes ConnectFailureText with the system's
// error number, or 4294967295 where the system gives none (a host name that does not resolve,
// and as a rule a TLS failure). A reply assigns its body whatever the HTTP status. Anything
// else leaves `reply` as it is.
void HttpEventHandler(HttpExchangeResult result, std::string& reply);
