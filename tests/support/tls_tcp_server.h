#pragma once
// A TLS server on 127.0.0.1 for wire checks: it records the exact bytes each connection sends
// inside TLS and answers each whole request with scripted bytes, then closes. Listens on a
// free port from the constructor on; the destructor ends every connection and joins every
// thread. Thread-safe.

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/tcp_test_server.h"

class TlsTcpServer {
  public:
    struct Identity {
        std::string certificateFile;  // PEM, the server's certificate
        std::string keyFile;          // PEM, its key
        std::string clientCaFile;     // non-empty: a client certificate signed by it is required
    };

    TlsTcpServer(const Identity& identity, std::string answer);
    ~TlsTcpServer();
    TlsTcpServer(const TlsTcpServer&) = delete;
    TlsTcpServer& operator=(const TlsTcpServer&) = delete;

    uint16_t Port() const { return server_.Port(); }
    std::string BaseAddress() const { return server_.BaseAddress(); }  // "127.0.0.1:PORT"
    std::string BaseUrl() const;                                       // "https://127.0.0.1:PORT"

    // Every byte each connection sent inside TLS, in the order the connections were accepted.
    std::vector<std::string> Received() const;
    size_t ConnectionCount() const;
    size_t HandshakeCount() const;  // connections whose handshake succeeded

  private:
    std::function<void()> Accept(int socket);
    void Serve(int socket, size_t index);

    SSL_CTX* context_ = nullptr;
    std::string answer_;
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    std::vector<int> openSockets_;
    size_t handshakes_ = 0;
    TcpTestServer server_;  // last: it accepts as soon as it is made
};
