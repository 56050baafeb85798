/*
 * Answers TLS connections for tests and records what the clients send. server_ hands a new socket
 * to Accept, which reserves a slot in received_ and returns the job that runs Serve: handshake,
 * read until the request is whole, answer, close. mutex_ guards received_, openSockets_ and
 * handshakes_, which these jobs share with the getters and the destructor.
 */
#include "tests/support/tls_tcp_server.h"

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
        // SSL_VERIFY_PEER alone only asks for a certificate; the second flag also fails the
        // handshake of a client that sends none.
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    return context;
}

}  // namespace

// A client that gives up mid-handshake must not end the test program.
static SSL_CTX* IgnoringBrokenPipes(SSL_CTX* context) {
    std::signal(SIGPIPE, SIG_IGN);
    return context;
}

TlsTcpServer::TlsTcpServer(const Identity& identity, std::string answer)
    : context_(IgnoringBrokenPipes(MakeContext(identity))),
      answer_(std::move(answer)),
      server_("TlsTcpServer", [this](int socket) { return Accept(socket); }) {}

TlsTcpServer::~TlsTcpServer() {
    server_.Stop([this] {
        // Ends a handshake or a read that waits for the client.
        std::lock_guard<std::mutex> lock(mutex_);
        // shutdown wakes the blocked call but leaves the descriptor open, so Serve remains the one
        // that closes it.
        for (int socket : openSockets_) shutdown(socket, SHUT_RDWR);
    });
    SSL_CTX_free(context_);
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

std::function<void()> TlsTcpServer::Accept(int socket) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t index = received_.size();
    // The slot exists before the handshake, so a client that fails it still counts: one good and
    // one failed handshake give ConnectionCount 2 and HandshakeCount 1.
    received_.emplace_back();
    openSockets_.push_back(socket);
    return [this, socket, index] { Serve(socket, index); };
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
        while (!server_.Stopping() && !RawTcpServer::IsWholeRequest(request)) {
            const int count = SSL_read(ssl, buffer, sizeof buffer);
            if (count <= 0) break;
            request.append(buffer, static_cast<size_t>(count));
            std::lock_guard<std::mutex> lock(mutex_);
            // Stored by index, since a new connection may move the vector's strings. Storing after
            // each read lets Received show partial requests too.
            received_[index] = request;
        }
        // The loop also ends on a stop, a closed link or an error; a partial request then gets no
        // answer.
        if (RawTcpServer::IsWholeRequest(request)) {
            SSL_write(ssl, answer_.data(), static_cast<int>(answer_.size()));
            SSL_shutdown(ssl);
        }
    }
    SSL_free(ssl);
    std::lock_guard<std::mutex> lock(mutex_);
    // Forgotten and closed under one lock, so the destructor cannot shut down a number that the
    // system has already given to another socket.
    openSockets_.erase(std::remove(openSockets_.begin(), openSockets_.end(), socket),
                       openSockets_.end());
    close(socket);
}
