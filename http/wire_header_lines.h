#pragma once
// The header lines of a request, in the order they go onto the wire.

#include <string>
#include <vector>

#include "http/http_url.h"

// "Host", "Content-Length" (also for an empty body), "Authorization: Basic" when the URL
// carries user information, then the caller's extra lines as given, split at "\r\n".
// Each line is returned without its "\r\n"; empty pieces are dropped.
std::vector<std::string> WireHeaderLines(const HttpUrlParts& url, const std::string& extraHeaders,
                                         size_t bodyLength);
