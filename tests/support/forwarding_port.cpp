/*
 * Relays TCP bytes between each accepted client and one of two loopback ports. Accept counts the
 * connection, fixes its port under the mutex and returns a closure that runs Relay. Relay then
 * opens the backend connection and copies both ways until one side ends, a send fails or the
 * server stops.
 */
#include "tests/support/forwarding_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

int ConnectTo(uint16_t port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(socket);
        return -1;
    }
    return socket;
}

}  // namespace

ForwardingPort::ForwardingPort(uint16_t firstPort, size_t firstCount, uint16_t laterPort)
    : firstPort_(firstPort),
      firstCount_(firstCount),
      laterPort_(laterPort),
      server_("ForwardingPort", [this](int socket) { return Accept(socket); }) {}

ForwardingPort::~ForwardingPort() {
    server_.Stop();
}

bool ForwardingPort::WaitForFirstConnections(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return accepted_ >= count; });
}

std::function<void()> ForwardingPort::Accept(int socket) {
    uint16_t port = laterPort_;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Tested before the increment: with firstCount_ 2, the connections that find accepted_ at
        // 0 and 1 get firstPort_, and the one that finds 2 keeps laterPort_.
        if (accepted_ < firstCount_) port = firstPort_;
        ++accepted_;
    }
    changed_.notify_all();
    return [this, socket, port] { Relay(socket, port); };
}

void ForwardingPort::Relay(int client, uint16_t port) {
    const int backend = ConnectTo(port);
    if (backend >= 0) {
        for (bool open = true; open;) {
            // The poll has no timeout, so the wake descriptor is what ends a relay whose two peers
            // are idle.
            pollfd fds[3] = {
                {client, POLLIN, 0}, {backend, POLLIN, 0}, {server_.WakeDescriptor(), POLLIN, 0}};
            if (poll(fds, 3, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (server_.Stopping() || fds[2].revents != 0) break;
            for (int from = 0; from < 2 && open; ++from) {
                if (fds[from].revents == 0) continue;
                char buffer[16384];
                const ssize_t count = recv(fds[from].fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                // An end of stream (count 0) from either side ends both directions; there is no
                // half-closed state.
                open = count > 0 &&
                       server_.SendAll(fds[1 - from].fd, buffer, static_cast<size_t>(count));
            }
        }
        close(backend);
    }
    // Reached also when the backend refused, so the client then sees its connection closed.
    close(client);
}
