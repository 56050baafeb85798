/*
 * Serves fixed JSON replies from a listening thread of its own. Both constructors end in `Start`,
 * which binds the port, starts the thread and waits until the server runs, so the object can be
 * used as soon as it exists. The destructor stops the server first, since the thread ends only
 * when listening does, and then joins it.
 */
#include "bench/loopback_server.h"

#include <chrono>
#include <stdexcept>

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) {
    Start();
}

LoopbackServer::LoopbackServer(const std::string& certificateFile, const std::string& keyFile)
    : server_(std::make_unique<httplib::SSLServer>(certificateFile.c_str(), keyFile.c_str())),
      https_(true) {
    if (!server_->is_valid()) throw std::runtime_error("cannot serve TLS with " + certificateFile);
    // The library writes a reply over TLS in pieces; without this each piece after the first
    // waits for the client's delayed acknowledgement, some 40 ms.
    server_->set_tcp_nodelay(true);
    Start();
}

void LoopbackServer::Start() {
    // Bound on the calling thread, before the listening one exists, so that the port is known and
    // a failure can be thrown to the caller.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ < 0) throw std::runtime_error("no free port on 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
    server_->stop();
    thread_.join();
}

void LoopbackServer::Reply(const std::string& method, const std::string& path, std::string body) {
    // The handler owns its body, so the reply does not depend on a string of the caller's.
    auto handler = [body = std::move(body)](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, "application/json");
    };
    if (method == "GET") {
        server_->Get(path, handler);
    } else if (method == "POST") {
        server_->Post(path, handler);
    } else if (method == "DELETE") {
        server_->Delete(path, handler);
    } else {
        throw std::invalid_argument("unsupported method " + method);
    }
}

std::string LoopbackServer::BaseUrl() const {
    return (https_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}
