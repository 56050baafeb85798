#pragma once
// An HTTP server on 127.0.0.1 that answers fixed replies, for the exchange benchmarks.
// Started on a free port by the constructor, which returns once connections are accepted;
// stopped and joined by the destructor. Replies are set before the first request.

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

class LoopbackServer {
  public:
    LoopbackServer();
    // HTTPS with this PEM certificate and key.
    LoopbackServer(const std::string& certificateFile, const std::string& keyFile);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Answers every `method` request to `path` with status 200 and `body`.
    void Reply(const std::string& method, const std::string& path, std::string body);

    // "http://127.0.0.1:PORT", or "https://" for HTTPS.
    std::string BaseUrl() const;

  private:
    void Start();

    std::unique_ptr<httplib::Server> server_;
    bool https_ = false;
    std::thread thread_;
    int port_ = -1;
};
