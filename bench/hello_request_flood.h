#pragma once
// A hostile TLS server on a free port of 127.0.0.1, for measuring what one hostile server
// costs the RTUs of other servers: once a client's hello is in, it sends TLS handshake
// records full of hello requests of no length, as fast as the socket takes them, until the
// client goes. A client in its handshake skips hello requests in a loop that ends only when
// no more data is there, so one step of its handshake lasts for as long as the flood.
// Stopped and joined by the destructor.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class HelloRequestFlood {
  public:
    HelloRequestFlood();  // throws when it cannot listen
    ~HelloRequestFlood();
    HelloRequestFlood(const HelloRequestFlood&) = delete;
    HelloRequestFlood& operator=(const HelloRequestFlood&) = delete;

    // "127.0.0.1:PORT", as the ini file's "server_urls" holds it.
    std::string Address() const;
    long Connections() const { return connections_.load(); }

  private:
    void AcceptLoop();
    void Flood(int socket);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<long> connections_{0};
    std::thread acceptThread_;
    std::mutex mutex_;
    std::vector<std::thread> floods_;
};
