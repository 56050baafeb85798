#pragma once
// An HTTP server on 127.0.0.1 for tests: a handler per (method, path), and a record of every
// request it received. Started on a free port by the constructor, which returns once the
// server accepts connections, with a listen backlog for thousands of connections at once;
// stopped and joined by the destructor. Thread-safe.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct RecordedRequest {
    std::string method;
    std::string path;    // without the query
    std::string target;  // path and query, as on the request line
    std::vector<std::pair<std::string, std::string>> headers;  // by name, any case
    std::string body;

    // The value of the first header line named `name` (any case), or "" when there is none.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
};

class HttpTestServer {
  public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // "127.0.0.1:PORT", the form of the ini file's "server_urls".
    std::string BaseAddress() const;
    // "http://127.0.0.1:PORT".
    std::string BaseUrl() const;
    int Port() const { return port_; }

    // Sets (or replaces) the handler of `method` ("GET", "POST", "DELETE", ...) on `path`.
    // A request without a handler is answered 404 with an empty body. Handlers run on the
    // server's threads; a handler that blocks delays the destructor until it returns.
    void Handle(const std::string& method, const std::string& path, Handler handler);
    // A handler that answers every request with `status` and `body`.
    void Reply(const std::string& method, const std::string& path, int status, std::string body,
               std::string contentType = "application/json");
    void RemoveHandler(const std::string& method, const std::string& path);

    std::vector<RecordedRequest> Requests() const;
    std::vector<RecordedRequest> RequestsTo(const std::string& path) const;
    size_t RequestCount() const;
    size_t RequestCountTo(const std::string& path) const;
    void ClearRequests();

    // Wait until at least `count` requests (to `path`) have been recorded or `limit` has
    // passed; return whether the count was reached.
    bool WaitForRequests(size_t count, std::chrono::milliseconds limit) const;
    bool WaitForRequestsTo(const std::string& path, size_t count,
                           std::chrono::milliseconds limit) const;

  private:
    void Dispatch(const httplib::Request& request, httplib::Response& response);

    httplib::Server server_;
    std::thread thread_;
    std::atomic<bool> listenEnded_{false};
    std::atomic<int> listenSocket_{-1};
    int port_ = -1;

    mutable std::mutex mutex_;
    mutable std::condition_variable recorded_;
    std::map<std::pair<std::string, std::string>, Handler> handlers_;
    std::vector<RecordedRequest> requests_;
};

// Answers registration, the token request and the three polls as a working PA server does
// (one element in each list); the microphone paths are left to the caller.
void ServeLoginAndPolls(HttpTestServer& server);
