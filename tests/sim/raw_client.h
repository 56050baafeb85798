#pragma once
// A plain TCP client on 127.0.0.1 for checking a server's exact bytes: sends a request and
// reads what comes back until the server closes or a time limit passes.

#include <chrono>
#include <string>

struct RawExchange {
    bool connected = false;  // false: the connection was refused
    bool closed = false;     // the server closed the connection within the limit
    std::string received;    // every byte the server sent
};

RawExchange SendRaw(int port, const std::string& request, std::chrono::milliseconds limit);

// "METHOD PATH HTTP/1.1" with Host, the extra header lines, Content-Length and the body.
std::string HttpRequestText(const std::string& method, const std::string& path,
                            const std::string& extraHeaders, const std::string& body);

// The body of a whole HTTP reply (after the empty line), or "" when there is none.
std::string ReplyBody(const std::string& reply);
