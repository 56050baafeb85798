#pragma once
// The simulator's HTTP/1.1 server: the seven paths with their faults, the control paths
// under "/sim/", and one log line per request. It can be stopped and started again on the
// same address, which is how the simulator goes down and up.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/pa-sim/api.h"
#include "tools/pa-sim/connection_tally.h"
#include "tools/pa-sim/fault.h"
#include "tools/pa-sim/login_registry.h"
#include "tools/pa-sim/request_log.h"
#include "tools/pa-sim/tls_identity.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

struct ControlReply {
    int status = 200;     // HTTP status of the control request
    std::string body;     // JSON
    std::string summary;  // for the log line
};

// Runs one control command; `words` are the path's parts after "/sim/".
using ControlHandler =
    std::function<ControlReply(const std::string& method, const std::vector<std::string>& words)>;

// Lets waiting handlers (faults silent and delay) end when the server stops.
class StopSignal {
  public:
    enum class WaitEnd { TimeUp, Stopping, PeerGone };

    void Raise();
    void Clear();
    // Waits up to `duration`; looks at the client every 100 ms when `socket` is not -1.
    WaitEnd Wait(std::chrono::duration<double> duration, int socket);

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};

class SimServer {
  public:
    // The longest that a silent fault keeps a connection open without a reply.
    static constexpr std::chrono::seconds kSilentLimit{600};

    SimServer(SimApi& api, FaultTable& faults, const LoginRegistry& logins, SimLog& log,
              ControlHandler control);
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // From the next Start on, serves HTTPS with `files` (the default is plain HTTP).
    void UseTls(TlsServerFiles files) { tls_ = std::move(files); }
    const char* Scheme() const { return tls_.Enabled() ? "https" : "http"; }
    // From the next Start on, a connection carries up to `requests` requests and is closed
    // after `idleSeconds` without one (the default: one request, the server closes it).
    void UseKeepAlive(int requests, int idleSeconds) {
        keepAliveRequests_ = requests;
        keepAliveIdleSeconds_ = idleSeconds;
    }
    // From the next Start on, serves up to `workerThreads` connections at once and lets the
    // system hold up to `listenBacklog` connections that wait to be accepted. The backlog is
    // what a burst of new connections meets: when it is full the system drops their opening
    // segments, and each client sends its own again only after a second.
    void UseCapacity(int workerThreads, int listenBacklog) {
        workerThreads_ = workerThreads;
        listenBacklog_ = listenBacklog;
    }
    // The connections accepted since the simulator began, over every Start.
    ConnectionTally& Connections() { return connections_; }

    // Binds `host`:`port` (0: any free port) and serves on a thread of its own. On failure
    // returns false with `error` set and `inUse` telling a port in use apart.
    bool Start(const std::string& host, int port, std::string& error, bool& inUse);
    // Stops listening, ends waiting faults without a reply, and waits for the server's
    // threads. Does nothing when the server is not running.
    void Stop();
    int Port() const { return port_; }

  private:
    void Route(httplib::Server& server);
    void ServeEndpoint(const EndpointInfo& info, const httplib::Request& request,
                       httplib::Response& response);
    void ServeControl(const httplib::Request& request, httplib::Response& response);
    // Answers as the server would; returns the outcome for the log line.
    std::string Answer(const EndpointInfo& info, const httplib::Request& request,
                       httplib::Response& response);
    void Log(const httplib::Request& request, const std::string& outcome);

    SimApi& api_;
    FaultTable& faults_;
    const LoginRegistry& logins_;
    SimLog& log_;
    ControlHandler control_;
    StopSignal stopSignal_;
    TlsServerFiles tls_;
    ConnectionTally connections_;
    int keepAliveRequests_ = 1;
    int keepAliveIdleSeconds_ = 5;
    int workerThreads_ = 32;
    int listenBacklog_ = 4096;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};
