#pragma once
// What a finished transfer reports, told as the exchange's outcome.

#include <curl/curl.h>

#include <string>

#include "http/http_exchange.h"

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
// gathered, moved into the result when the transfer completed, whatever the HTTP status. A
// connection that could not be made (refused, a host name that does not resolve) is
// kConnectFailed and a TLS link that could not be set up kTlsFailed, both with the system's
// error number (0 where the system gives none: a name not found, and as a rule a TLS failure)
// and for TLS libcurl's words. Anything else, a peer that closes without a reply or a broken
// transfer, is kNoReply. `errorText` is libcurl's error buffer of an HTTPS transfer, and null
// for a plain one.
HttpExchangeResult ClassifyTransfer(CURLcode result, long osErrno, std::string& body,
                                    const char* errorText = nullptr);
