#pragma once
// The one transfer of an exchange, built for the transfer engine. The request goes out exactly
// as WireHeaderLines lists it: none of libcurl's own default headers, no proxy, HTTP/1.1 only;
// a connection of its own unless the module keeps connections
// (http/connection_reuse_setting.h), and then still for a request that may not be sent twice.
// Without TLS settings the transfer speaks plain "http" only; with them "https" only, with
// those settings, and never anything else (no redirects are followed either way).

#include "http/http_connection.h"
#include "http/http_exchange.h"

// Builds the transfer's handle in `connection` for `request` (GET, POST or DELETE, each with
// the body and its Content-Length; GET sends none when the body is empty), ready for the
// transfer engine, and returns true; returns false when the URL's scheme is not the one the
// request speaks, the URL does not parse, or a handle cannot be made. Never throws.
bool BuildTransfer(const HttpExchangeRequest& request, HttpConnection& connection);
