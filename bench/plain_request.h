#pragma once
// The reference exchange: a plain libcurl easy request with a fresh handle, as an
// application would write it without any of the plug-in's machinery.

#include <string>

// Sends `method` ("GET", "POST" or "DELETE") to `url` with the extra header lines of
// `headerText` (each ending in "\r\n") and `body`, and gathers the reply body in `reply`.
// Returns true when a reply arrived. The handle and its connection are freed before it
// returns, so every call opens a new TCP connection.
bool PlainRequest(const std::string& method, const std::string& url, const std::string& headerText,
                  const std::string& body, std::string& reply);
