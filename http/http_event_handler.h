#pragma once
// Turns what a finished transfer reports into the exchange's reply text.

#include <curl/curl.h>

#include <cstdint>
#include <string>

// The text a failed connection leaves in the reply: a JSON object whose key and value both
// carry `status`, formatted into a zero-filled 64-byte buffer (the longest takes 53).
std::string ConnectFailureText(uint32_t status);

// `result` and `osErrno` (CURLINFO_OS_ERRNO) of the finished transfer; `body` is what it
// gathered, moved into `reply` when the transfer completed. A connection that could not be
// made writes ConnectFailureText with the system's error number, or 4294967295 where the
// system gives none (a host name that does not resolve). A completed reply assigns its body
// whatever the HTTP status. Anything else leaves `reply` as it is, so an empty body, a peer
// that closes without a reply or a broken transfer runs the exchange to its bound.
void HttpEventHandler(CURLcode result, long osErrno, std::string& body, std::string& reply);
