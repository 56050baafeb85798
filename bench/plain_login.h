#pragma once
// Logging in to the PA server with plain requests, for the benchmarks' reference
// exchanges, which need a token of their own.

#include <string>

// Registers with the default login values and fetches a token from the server at `baseUrl`
// ("http://127.0.0.1:PORT"). Returns the token, or an empty text when either step failed.
std::string PlainLogin(const std::string& baseUrl);
