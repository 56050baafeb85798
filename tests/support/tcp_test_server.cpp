/*
 * Runs one accept thread that polls the listener beside a wake pipe and gives each accepted socket
 * to the fixture's callback, whose returned function then runs on a thread of its own. Stopping
 * sets a flag and writes one byte to the pipe. Nothing here reads that byte, so the pipe stays
 * readable and ends the accept loop and each SendAll in progress, however many threads are
 * polling.
 */
#include "tests/support/tcp_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

TcpTestServer::TcpTestServer(const std::string& fixture, Accepted accepted)
    : accepted_(std::move(accepted)) {
    int wake[2];
    if (pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error(fixture + ": pipe failed");
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];

    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listener_ < 0 ||
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // A constructor that throws gets no destructor call, so the descriptors opened so far are
        // closed by hand.
        if (listener_ >= 0) close(listener_);
        close(wakeRead_);
        close(wakeWrite_);
        throw std::runtime_error(fixture + ": cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // Started last, because the loop uses the listener and the wake pipe at once.
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

TcpTestServer::~TcpTestServer() {
    Stop();
    close(listener_);
    close(wakeRead_);
    close(wakeWrite_);
}

void TcpTestServer::Stop(const std::function<void()>& beforeJoining) {
    if (stopped_) return;
    stopped_ = true;
    stopping_ = true;
    const char wake = 1;
    while (write(wakeWrite_, &wake, 1) < 0 && errno == EINTR) {
    }
    // Joined first: after this no thread can be added to the list swapped out below.
    acceptThread_.join();
    if (beforeJoining) beforeJoining();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threads.swap(connectionThreads_);
    }
    for (std::thread& thread : threads) thread.join();
}

std::string TcpTestServer::BaseAddress() const {
    return "127.0.0.1:" + std::to_string(port_);
}

void TcpTestServer::AcceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (stopping_ || fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        const int socket = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) continue;
        std::function<void()> serve = accepted_(socket);
        std::lock_guard<std::mutex> lock(mutex_);
        connectionThreads_.emplace_back(std::move(serve));
    }
}

bool TcpTestServer::SendAll(int socket, const char* data, size_t length) const {
    while (length > 0) {
        pollfd fds[2] = {{socket, POLLOUT, 0}, {wakeRead_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (stopping_ || fds[1].revents != 0) return false;
        if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) return false;
        // The socket may be in blocking mode, where a send larger than the free room would wait
        // out of the wake pipe's reach; MSG_DONTWAIT takes what fits. MSG_NOSIGNAL makes a
        // vanished peer an error instead of SIGPIPE.
        const ssize_t sent = send(socket, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (sent <= 0) return false;
        // A partial send goes round again: 10 bytes with 4 taken leave 6.
        data += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}
