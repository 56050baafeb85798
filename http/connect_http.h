#pragma once
// Setting up the one transfer of an exchange. The operations share everything but the
// method. The request goes out exactly as WireHeaderLines lists it: none of libcurl's own
// default headers, no proxy, HTTP/1.1 only; a connection of its own unless the module keeps
// connections (http/connection_reuse_setting.h), and then still for a request marked
// `neverResent`. Without `tls` the transfer speaks plain "http" only; with it "https" only,
// with those settings, and never anything else (no redirects are followed either way).

#include <curl/curl.h>

#include <string>

#include "http/http_connection.h"
#include "http/http_exchange.h"
#include "http/tls_settings.h"

// Builds the transfer's handle in `connection` for `method` (GET, POST or DELETE, each with the
// body and its Content-Length; GET sends none when the body is empty), ready for the transfer
// engine, and returns true; returns false when the URL's scheme is not the one the exchange
// speaks, the URL does not parse, or a handle cannot be made. Never throws.
bool ConnectHttpWithMethod(HttpConnection& connection, HttpMethod method, const std::string& url,
                           const std::string& headers, const std::string& body,
                           const TlsSettings* tls = nullptr);
