#include "bench/loopback_server.h"

#include <chrono>
#include <stdexcept>

LoopbackServer::LoopbackServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ < 0) throw std::runtime_error("no free port on 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
    server_.stop();
    thread_.join();
}

void LoopbackServer::Reply(const std::string& method, const std::string& path, std::string body) {
    auto handler = [body = std::move(body)](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, "application/json");
    };
    if (method == "GET") {
        server_.Get(path, handler);
    } else if (method == "POST") {
        server_.Post(path, handler);
    } else if (method == "DELETE") {
        server_.Delete(path, handler);
    } else {
        throw std::invalid_argument("unsupported method " + method);
    }
}

std::string LoopbackServer::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}
