#pragma once
// The requests of the PA server's HTTP/JSON interface: where each goes after the server
// address, how it goes, and which header text it carries.

#include <string>

#include "http/http_exchange.h"

struct PaEndpoint {
    const char* path;  // after `serverUrl`
    HttpMethod method;
    bool tokenHeaders;  // the token header text (TokenHeaders); the plain one otherwise
    // A microphone is switched on or off by the request: the server must never get it twice,
    // and it never waits behind a poll for one of the kept connections.
    bool switchesMicrophone;
};

extern const PaEndpoint kRegAppIdEndpoint;
extern const PaEndpoint kGetTokenEndpoint;
extern const PaEndpoint kCallStationsEndpoint;
extern const PaEndpoint kSubsystemsEndpoint;
extern const PaEndpoint kZonesEndpoint;
extern const PaEndpoint kStartMicEndpoint;
extern const PaEndpoint kStopMicEndpoint;

// The endpoint whose path ends `url`, or null. Only the stop-mic path makes a DELETE: a server
// address that merely holds the letters "stop" must not turn the login and the polls into
// DELETE requests.
const PaEndpoint* EndpointOfUrl(const std::string& url);

// The transport's request for `endpoint` at `url`, with the header text and body given.
HttpExchangeRequest EndpointRequest(const PaEndpoint& endpoint, std::string url,
                                    std::string headers, std::string body, const TlsSettings* tls);
