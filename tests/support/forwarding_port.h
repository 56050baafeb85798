#pragma once
// One port on 127.0.0.1 in front of two servers: the first connections it accepts go to one
// of them, every later one to the other. So a client sees a single server (one host and port)
// of which some connections misbehave and the rest are sound. The bytes are relayed as they
// come, both ways. The destructor ends every relay and joins every thread. Thread-safe.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "tests/support/tcp_test_server.h"

class ForwardingPort {
  public:
    // The first `firstCount` connections go to 127.0.0.1:`firstPort`, the rest to
    // 127.0.0.1:`laterPort`.
    ForwardingPort(uint16_t firstPort, size_t firstCount, uint16_t laterPort);
    ~ForwardingPort();
    ForwardingPort(const ForwardingPort&) = delete;
    ForwardingPort& operator=(const ForwardingPort&) = delete;

    std::string BaseAddress() const { return server_.BaseAddress(); }  // "127.0.0.1:PORT"

    // Waits until `count` connections went to the first server, at most `limit`.
    bool WaitForFirstConnections(size_t count, std::chrono::milliseconds limit) const;

  private:
    std::function<void()> Accept(int socket);
    void Relay(int client, uint16_t port);

    const uint16_t firstPort_;
    const size_t firstCount_;
    const uint16_t laterPort_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    size_t accepted_ = 0;
    TcpTestServer server_;  // last: it accepts as soon as it is made
};
