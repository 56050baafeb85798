#include "tests/support/stalled_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace {

// Writable once the connect has completed (or failed).
bool ConnectEnds(int socket, int milliseconds) {
    pollfd entry{socket, POLLOUT, 0};
    return ::poll(&entry, 1, milliseconds) == 1;
}

}  // namespace

StalledListener::StalledListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener_ >= 0) ::close(listener_);
        throw std::runtime_error("StalledListener: no listening socket on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // A backlog of 0 holds one connection; the ones after it, up to the probe, fill it for good.
    for (int i = 0; i < 4; ++i) {
        const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (socket < 0) break;
        queued_.push_back(socket);
        ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (!ConnectEnds(socket, 200)) return;  // this one stays under way: the queue is full
    }
    for (const int socket : queued_) ::close(socket);
    ::close(listener_);
    throw std::runtime_error("StalledListener: the system completes every connect");
}

StalledListener::~StalledListener() {
    for (const int socket : queued_) ::close(socket);
    ::close(listener_);
}

std::string StalledListener::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}
