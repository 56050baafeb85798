/*
 * Listens on a loopback port with one accept thread and starts a further thread for each accepted
 * connection, which waits for the client's first bytes and then sends one prepared block over and
 * over. All these threads poll with a short timeout and look at `stopping_` in between, which is
 * how the destructor ends them. It joins the accept thread first, because that thread alone adds
 * to `floods_`; afterwards the list can be walked without the mutex.
 */
#include "bench/hello_request_flood.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace {

constexpr int kStopLookMilliseconds = 100;
constexpr size_t kRecordsPerSend = 16;

// A TLS 1.2 handshake record of 16384 bytes, all zero: 4096 hello requests of no length.
std::string Records() {
    // The explicit length 5 keeps the header's last byte, a zero at which a plain C string would
    // end; 0x40 0x00 is the record's length, 64 * 256 = 16384.
    std::string record = std::string("\x16\x03\x03\x40\x00", 5) + std::string(16384, '\0');
    std::string records;
    for (size_t i = 0; i < kRecordsPerSend; ++i) records += record;
    return records;
}

// Waits up to the stop look for `events` on `socket`; false when it has an error.
bool Ready(int socket, short events, bool& ready) {
    pollfd entry = {socket, events, 0};
    const int result = poll(&entry, 1, kStopLookMilliseconds);
    // An interrupted poll is no error: the caller looks again, with `ready` left as it was.
    if (result < 0) return errno == EINTR;
    ready = result > 0 && (entry.revents & events) != 0;
    return (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

}  // namespace

HelloRequestFlood::HelloRequestFlood() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 ||
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 64) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener_ >= 0) close(listener_);
        throw std::runtime_error("the flood server cannot listen on 127.0.0.1");
    }
    // Port 0 was bound, so the kernel picked a free port and getsockname wrote it into `address`.
    port_ = ntohs(address.sin_port);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

HelloRequestFlood::~HelloRequestFlood() {
    stopping_ = true;
    acceptThread_.join();
    for (std::thread& flood : floods_) flood.join();
    close(listener_);
}

std::string HelloRequestFlood::Address() const {
    return "127.0.0.1:" + std::to_string(port_);
}

void HelloRequestFlood::AcceptLoop() {
    while (!stopping_) {
        bool ready = false;
        if (!Ready(listener_, POLLIN, ready)) return;
        if (!ready) continue;
        const int socket = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) continue;
        ++connections_;
        std::lock_guard<std::mutex> lock(mutex_);
        floods_.emplace_back([this, socket] { Flood(socket); });
    }
}

void HelloRequestFlood::Flood(int socket) {
    static const std::string records = Records();
    // The client's hello first, then the flood.
    bool ready = false;
    while (!stopping_ && Ready(socket, POLLIN, ready) && !ready) {
    }
    char hello[16384];
    if (!stopping_ && ready && recv(socket, hello, sizeof hello, 0) > 0) {
        size_t sent = 0;
        while (!stopping_) {
            if (!Ready(socket, POLLOUT, ready)) break;
            if (!ready) continue;
            const ssize_t count = send(socket, records.data() + sent, records.size() - sent,
                                       MSG_NOSIGNAL | MSG_DONTWAIT);
            if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (count <= 0) break;
            // A send may take only part of the block. The next one goes on at that offset, so the
            // records stay whole for the client, and starts over at 0 after 16 * 16389 = 262224
            // bytes.
            sent = (sent + static_cast<size_t>(count)) % records.size();
        }
    }
    close(socket);
}
