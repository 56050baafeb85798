#pragma once
// What the socket fixtures on 127.0.0.1 share: a listener on a free port, an accept thread,
// one thread per connection, and a wake-up that ends every wait once the server stops. A
// fixture says what a connection gets (Accepted) and stops the base first in its destructor.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TcpTestServer {
  public:
    // Runs on the accept thread for each new connection; returns what its own thread runs
    // (which closes the socket).
    using Accepted = std::function<std::function<void()>(int socket)>;

    // Listens on a free port of 127.0.0.1 and accepts from here on. Throws, naming
    // `fixture`, when it cannot.
    TcpTestServer(const std::string& fixture, Accepted accepted);
    ~TcpTestServer();  // Stop(), if the fixture has not
    TcpTestServer(const TcpTestServer&) = delete;
    TcpTestServer& operator=(const TcpTestServer&) = delete;

    // Wakes every wait, joins the accept thread, runs `beforeJoining` (to end waits the wake
    // descriptor does not reach), then joins every connection's thread. Once only.
    void Stop(const std::function<void()>& beforeJoining = {});

    uint16_t Port() const { return port_; }
    std::string BaseAddress() const;  // "127.0.0.1:PORT"
    // Readable once the server stops: poll it beside a socket.
    int WakeDescriptor() const { return wakeRead_; }
    bool Stopping() const { return stopping_; }
    // Sends all `length` bytes on `socket`, waiting for room rather than blocking in send, so
    // that a peer who stops reading cannot hold up the destructor. False when the peer went or
    // the server stops.
    bool SendAll(int socket, const char* data, size_t length) const;

  private:
    void AcceptLoop();

    Accepted accepted_;
    int listener_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    bool stopped_ = false;  // the destroying thread only
    std::thread acceptThread_;
    std::mutex mutex_;
    std::vector<std::thread> connectionThreads_;  // under mutex_
};
