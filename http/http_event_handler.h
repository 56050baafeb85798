#pragma once
// Turns what a finished transfer reports into the exchange's reply text.

#include <curl/curl.h>

#include <cstdint>
#include <string>

// The text a failed connection leaves in the reply: a JSON object whose key and value both
// carry `status`, formatted into a zero-filled 64-byte buffer (the longest takes 53).
std::string ConnectFailureText(uint32_t status);

// Whether a transfer ended because its TLS link could not be set up: a failed handshake, a
// certificate that is not trusted, has expired or names another host, a server that does not
// speak TLS, or one that refused the client right after the handshake (its alert ended the
// read of the reply, or it closed before the request could be written). `errorText` is
// libcurl's error buffer of an HTTPS transfer, and null for a plain one.
bool IsTlsFailure(CURLcode result, const char* errorText = nullptr);

// libcurl's words for a failure: its error buffer's text, or the text of `result` when the
// buffer is empty. Never key material: libcurl names files and checks, not their contents.
std::string TlsFailureReason(CURLcode result, const char* errorBuffer);

// `result` and `osErrno` (CURLINFO_OS_ERRNO) of the finished transfer; `body` is what it
// gathered, moved into `reply` when the transfer completed. A connection that could not be
// made writes ConnectFailureText with the system's error number, or 4294967295 where the
// system gives none (a host name that does not resolve, and as a rule a TLS failure). A completed
// reply assigns its body whatever the HTTP status. Anything else leaves `reply` as it is, so an
// empty body, a peer that closes without a reply or a broken transfer runs the exchange to its
// bound. `errorText` is libcurl's error buffer of an HTTPS transfer, for IsTlsFailure.
void HttpEventHandler(CURLcode result, long osErrno, std::string& body, std::string& reply,
                      const char* errorText = nullptr);
