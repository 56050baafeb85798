/*
 * Reserves a loopback port by binding a TCP socket without ever calling listen, so the system
 * refuses connects to it until the destructor closes the socket.
 */
#include "tests/support/refusing_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

RefusingAddress::RefusingAddress() {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket_ < 0) throw std::runtime_error("RefusingAddress: no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one; getsockname below writes the chosen number back into
    // `address`.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(socket_);
        // The destructor does not run when a constructor throws, so the socket is closed by hand
        // first.
        throw std::runtime_error("RefusingAddress: cannot bind 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
}

RefusingAddress::~RefusingAddress() {
    ::close(socket_);
}

std::string RefusingAddress::BaseAddress() const {
    return "127.0.0.1:" + std::to_string(port_);
}
