#pragma once
// For the testing exchanges: the request that HttpRequest's URL form makes.

#include <string>

#include "pa/http_request.h"

// The request that HttpRequest's URL form makes of `url`, `headers` and `body`.
HttpExchangeRequest RequestForUrl(const std::string& url, const std::string& headers,
                                  const std::string& body, const TlsSettings* tls = nullptr);
