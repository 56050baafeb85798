#include "tests/support/tls_tcp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>

#include "tests/support/raw_tcp_server.h"

namespace {

SSL_CTX* MakeContext(const TlsTcpServer::Identity& identity) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) throw std::runtime_error("TlsTcpServer: no TLS context");
    const bool loaded =
        SSL_CTX_use_certificate_chain_file(context, identity.certificateFile.c_str()) == 1 &&
        SSL_CTX_use_PrivateKey_file(context, identity.keyFile.c_str(), SSL_FILETYPE_PEM) == 1 &&
        (identity.clientCaFile.empty() ||
         SSL_CTX_load_verify_locations(context, identity.clientCaFile.c_str(), nullptr) == 1);
    if (!loaded) {
        SSL_CTX_free(context);
        throw std::runtime_error("TlsTcpServer: cannot load " + identity.certificateFile);
    }
    if (!identity.clientCaFile.empty()) {
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    return context;
}

}  // namespace

TlsTcpServer::TlsTcpServer(const Identity& identity, std::string answer)
    : context_(MakeContext(identity)), answer_(std::move(answer)) {
    // A client that gives up mid-handshake must not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    int wake[2];
    if (pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error("TlsTcpServer: pipe failed");
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 ||
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("TlsTcpServer: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

TlsTcpServer::~TlsTcpServer() {
    stopping_ = true;
    const char wake = 1;
    while (write(wakeWrite_, &wake, 1) < 0 && errno == EINTR) {
    }
    acceptThread_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Ends a handshake or a read that waits for the client.
        for (int socket : openSockets_) shutdown(socket, SHUT_RDWR);
        threads.swap(connectionThreads_);
    }
    for (std::thread& thread : threads) thread.join();
    close(listener_);
    close(wakeRead_);
    close(wakeWrite_);
    SSL_CTX_free(context_);
}

std::string TlsTcpServer::BaseAddress() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::string TlsTcpServer::BaseUrl() const {
    return "https://" + BaseAddress();
}

std::vector<std::string> TlsTcpServer::Received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

size_t TlsTcpServer::ConnectionCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_.size();
}

size_t TlsTcpServer::HandshakeCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handshakes_;
}

void TlsTcpServer::AcceptLoop() {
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
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t index = received_.size();
        received_.emplace_back();
        openSockets_.push_back(socket);
        connectionThreads_.emplace_back([this, socket, index] { Serve(socket, index); });
    }
}

void TlsTcpServer::Serve(int socket, size_t index) {
    SSL* ssl = SSL_new(context_);
    if (ssl != nullptr && SSL_set_fd(ssl, socket) == 1 && SSL_accept(ssl) == 1) {
        std::string request;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++handshakes_;
        }
        char buffer[16384];
        while (!stopping_ && !RawTcpServer::IsWholeRequest(request)) {
            const int count = SSL_read(ssl, buffer, sizeof buffer);
            if (count <= 0) break;
            request.append(buffer, static_cast<size_t>(count));
            std::lock_guard<std::mutex> lock(mutex_);
            received_[index] = request;
        }
        if (RawTcpServer::IsWholeRequest(request)) {
            SSL_write(ssl, answer_.data(), static_cast<int>(answer_.size()));
            SSL_shutdown(ssl);
        }
    }
    SSL_free(ssl);
    std::lock_guard<std::mutex> lock(mutex_);
    openSockets_.erase(std::remove(openSockets_.begin(), openSockets_.end(), socket),
                       openSockets_.end());
    close(socket);
}
