#pragma once
// For tests, fuzz targets and benchmarks only: a stand-in that answers in HttpRequest's place
// for every caller in the process, so that every build links the same objects.

#include <atomic>
#include <cstdint>
#include <string>

#include "pa/http_request.h"

// HttpRequest's form for a built request, whole: the stand-in is called instead of every step
// of it, the first looks at `reply` and `stop` included.
using HttpRequestStandIn = int (*)(const HttpExchangeRequest& request, std::string& reply,
                                   const std::atomic<uint8_t>* stop, std::string* tlsFailure);

// `standIn` answers every later HttpRequest; null gives them back to the network. Set it while
// no exchange is under way.
void ReplaceHttpRequestForTesting(HttpRequestStandIn standIn);
