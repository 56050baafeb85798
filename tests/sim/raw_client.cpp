/*
 * Plays an HTTP client over a bare IPv4 socket, so that tests can compare a server's bytes
 * exactly. HttpRequestText builds the request, SendRaw sends it on a new connection and gathers
 * the answer, and ReplyBody cuts the body out of it. Failures show in the flags of the result, and
 * the calls share no state.
 */
#include "raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

RawExchange SendRaw(int port, const std::string& request, std::chrono::milliseconds limit) {
    RawExchange exchange;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return exchange;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return exchange;
    }
    exchange.connected = true;
    for (std::size_t sent = 0; sent < request.size();) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; the SIGPIPE it replaces
        // would end the test process. After a failed send the reading still runs, so an early
        // reply is kept.
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Worked out again each round, so the limit covers the whole reply and not each wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        // Zero is an orderly close; an error such as a reset counts as closed too.
        if (n <= 0) {
            exchange.closed = true;
            break;
        }
        exchange.received.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return exchange;
}

std::string HttpRequestText(const std::string& method, const std::string& path,
                            const std::string& extraHeaders, const std::string& body) {
    // Extra header lines must bring their own line ends. No Connection header is added, so the
    // server decides whether to close.
    return method + " " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + extraHeaders + "\r\n" + body;
}

std::string ReplyBody(const std::string& reply) {
    const std::size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}
