#include "tests/support/http_test_server.h"

#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <stdexcept>

namespace {

// More than the connections that a test's RTUs open at once (a start-mic and a poll for each
// of hundreds); the kernel caps it at net.core.somaxconn.
constexpr int kListenBacklog = 4096;

// The server files the peer's and its own address among the headers; no client sent them.
bool IsServerSideEntry(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
           name == "LOCAL_PORT";
}

}  // namespace

// The thread sanitizer cannot see the synchronisation inside the uninstrumented server
// library and the standard library's lazily filled caches it uses, and reports races between
// two server threads that are entirely within the library. Our own code is still checked.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
    return "race:libcpp-httplib.so\n";
}

std::string RecordedRequest::Header(const std::string& name) const {
    for (const auto& header : headers) {
        if (strcasecmp(header.first.c_str(), name.c_str()) == 0) return header.second;
    }
    return std::string();
}

bool RecordedRequest::HasHeader(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& header) {
        return strcasecmp(header.first.c_str(), name.c_str()) == 0;
    });
}

HttpTestServer::HttpTestServer() {
    const auto dispatch = [this](const httplib::Request& request, httplib::Response& response) {
        Dispatch(request, response);
    };
    server_.Get(".*", dispatch);
    server_.Post(".*", dispatch);
    server_.Put(".*", dispatch);
    server_.Patch(".*", dispatch);
    server_.Delete(".*", dispatch);
    server_.Options(".*", dispatch);
    // The client opens one connection per request; an idle one must not hold up the stop.
    server_.set_keep_alive_timeout(1);
    server_.set_socket_options([this](socket_t socket) {
        httplib::default_socket_options(socket);
        int none = -1;
        listenSocket_.compare_exchange_strong(none, socket);  // the first is the listener
    });

    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("HttpTestServer: cannot bind 127.0.0.1");
    // The library listens with a backlog of 5, and connections beyond it wait out the
    // client's SYN retries (1 s, 3 s, ...): a hundred RTUs sending at once would lose requests
    // to their 8-second bound. Listening again only raises the backlog.
    if (listen(listenSocket_.load(), kListenBacklog) != 0) {
        throw std::runtime_error("HttpTestServer: cannot raise the listen backlog");
    }
    thread_ = std::thread([this] {
        server_.listen_after_bind();
        listenEnded_ = true;
    });
    while (!server_.is_running() && !listenEnded_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (listenEnded_ && !server_.is_running()) {
        thread_.join();
        throw std::runtime_error("HttpTestServer: cannot listen on 127.0.0.1");
    }
}

HttpTestServer::~HttpTestServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

std::string HttpTestServer::BaseAddress() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::string HttpTestServer::BaseUrl() const {
    return "http://" + BaseAddress();
}

void HttpTestServer::Handle(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_[{method, path}] = std::move(handler);
}

void HttpTestServer::Reply(const std::string& method, const std::string& path, int status,
                           std::string body, std::string contentType) {
    Handle(method, path,
           [status, body = std::move(body), contentType = std::move(contentType)](
               const httplib::Request&, httplib::Response& response) {
               response.status = status;
               response.set_content(body, contentType.c_str());
           });
}

void HttpTestServer::RemoveHandler(const std::string& method, const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_.erase({method, path});
}

std::vector<RecordedRequest> HttpTestServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> HttpTestServer::RequestsTo(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<RecordedRequest> matching;
    for (const RecordedRequest& request : requests_) {
        if (request.path == path) matching.push_back(request);
    }
    return matching;
}

size_t HttpTestServer::RequestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

size_t HttpTestServer::RequestCountTo(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(
        std::count_if(requests_.begin(), requests_.end(),
                      [&](const RecordedRequest& request) { return request.path == path; }));
}

void HttpTestServer::ClearRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

bool HttpTestServer::WaitForRequests(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return recorded_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

bool HttpTestServer::WaitForRequestsTo(const std::string& path, size_t count,
                                       std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return recorded_.wait_for(lock, limit, [&] {
        return static_cast<size_t>(std::count_if(
                   requests_.begin(), requests_.end(),
                   [&](const RecordedRequest& request) { return request.path == path; })) >= count;
    });
}

void HttpTestServer::Dispatch(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest record;
    record.method = request.method;
    record.path = request.path;
    record.target = request.target;
    for (const auto& header : request.headers) {
        if (!IsServerSideEntry(header.first)) record.headers.emplace_back(header);
    }
    record.body = request.body;

    Handler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = handlers_.find({request.method, request.path});
        if (found != handlers_.end()) handler = found->second;
        requests_.push_back(std::move(record));
    }
    recorded_.notify_all();

    if (handler) {
        handler(request, response);
    } else {
        response.status = 404;
    }
}

void ServeLoginAndPolls(HttpTestServer& server) {
    server.Reply("POST", "/auth/regappid", 200, R"({"success":true,"regappid":"app-1"})");
    server.Reply("POST", "/auth/gettoken", 200, R"({"success":true,"token":"tok-1"})");
    const std::string list = R"({"success":true,"result":[{"id":11,"name":"one"}]})";
    for (const char* path :
         {"/manual/api/pa/call_stations", "/manual/api/pa/subsystems", "/manual/api/pa/zones"}) {
        server.Reply("GET", path, 200, list);
    }
}
