/*
 * Holds a TCP port by binding a socket and never calling listen on it. Bind fills one address
 * buffer as IPv4 or IPv6, and stores the descriptor and the port only once binding has worked;
 * Release closes the descriptor and may be repeated.
 */
#include "tools/pa-sim/port_reservation.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool PortReservation::Bind(const std::string& host, int port, std::string& error, bool& inUse) {
    // An earlier reservation is given up first, even when the new one then fails.
    Release();
    inUse = false;
    sockaddr_storage address{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    // inet_pton reads numeric addresses only, so "localhost" ends in the error below.
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof *v6;
    } else {
        error = host + " is not an IP address";
        return false;
    }
    const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        // Saved before close, which may change errno.
        const int problem = errno;
        if (fd >= 0) close(fd);
        inUse = problem == EADDRINUSE;
        error = inUse ? "port " + std::to_string(port) + " on " + host + " is in use"
                      : "cannot bind " + host + ":" + std::to_string(port) + ": " +
                            std::strerror(problem);
        return false;
    }
    // For port 0 the kernel chose the number, so it is read back from the socket.
    length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    socket_ = fd;
    return true;
}

void PortReservation::Release() {
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
}
