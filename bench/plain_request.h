#pragma once
// The reference exchanges: plain libcurl easy requests, as an application would write them
// without any of the plug-in's machinery.

#include <curl/curl.h>

#include <string>

// Sends `method` ("GET", "POST" or "DELETE") to `url` with the extra header lines of
// `headerText` (each ending in "\r\n") and `body`, and gathers the reply body in `reply`.
// Returns true when a reply arrived. The handle and its connection are freed before it
// returns, so every call opens a new TCP connection.
bool PlainRequest(const std::string& method, const std::string& url, const std::string& headerText,
                  const std::string& body, std::string& reply);

// One easy handle for request after request: libcurl keeps its connection between them, so
// a client that reuses connections costs this. One thread at a time.
class PlainClient {
  public:
    PlainClient();
    ~PlainClient();
    PlainClient(const PlainClient&) = delete;
    PlainClient& operator=(const PlainClient&) = delete;

    // As PlainRequest, over the connection kept from the request before when it still stands.
    bool Request(const std::string& method, const std::string& url, const std::string& headerText,
                 const std::string& body, std::string& reply);

  private:
    CURL* easy_;
};
