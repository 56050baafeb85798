#pragma once
// For tests: the transfer's set-up with its method taken from the body.

#include <string>

#include "http/connect_http.h"

// ConnectHttpWithMethod with GET for an empty body, POST otherwise.
bool ConnectHttp(HttpConnection& connection, const std::string& url, const std::string& headers,
                 const std::string& body, const TlsSettings* tls = nullptr);
