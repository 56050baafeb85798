#pragma once
// The fuzz build's stand-in for the network, put in HttpRequest's place
// (pa/http_request_testing.h): each exchange takes the next scripted result code of
// HttpRequest and reply text and records what the handler sent, without any connection.
// Single-threaded, like the fuzz targets.

#include <string>
#include <vector>

struct SentRequest {
    std::string url;
    std::string headers;
    std::string body;
};

// Queues the outcome of the next exchange: a result code of HttpRequest and its reply text.
void ScriptExchange(int result, std::string reply);

// True when every scripted exchange has been used.
bool ScriptUsedUp();

// The requests sent since the last call, in order; the record starts afresh.
std::vector<SentRequest> TakeSentRequests();

// Puts the scripted exchange in place and forgets scripted exchanges and sent requests
// (between fuzz inputs).
void ResetExchanges();
