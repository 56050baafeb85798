#include "tools/pa-sim/sim_server.h"

#include <httplib.h>
#include <strings.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdio>

#include "tools/pa-sim/connection_socket.h"
#include "tools/pa-sim/envelope.h"
#include "tools/pa-sim/hostile_replies.h"
#include "tools/pa-sim/numbers.h"
#include "tools/pa-sim/port_reservation.h"

namespace {

constexpr std::size_t kMaxBody = 64 * 1024;
constexpr const char kJson[] = "application/json;charset=UTF-8";
constexpr const char kGarbage[] = "<html><body><h1>502 Bad Gateway</h1></body></html>\n";

// Set by every handler of ours, so the library's logger only reports the requests that it
// answered itself (such as a body over the size limit).
thread_local bool gLoggedByHandler = false;

// Header lines that the library adds to a request itself.
bool IsLibraryHeader(const std::string& name) {
    for (const char* added : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"}) {
        if (strcasecmp(name.c_str(), added) == 0) return true;
    }
    return false;
}

RequestRecord RecordOf(const httplib::Request& request) {
    RequestRecord record;
    record.method = request.method;
    record.target = request.target.empty() ? request.path : request.target;
    for (const auto& header : request.headers) {
        if (!IsLibraryHeader(header.first))
            record.headers.emplace_back(header.first, header.second);
    }
    record.body = request.body;
    MaskRecordSecrets(record);
    return record;
}

int SocketOf(const httplib::Request& request) {
    return FindConnectionSocket(request.local_addr, request.local_port, request.remote_addr,
                                request.remote_port);
}

std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at <= path.size()) {
        const std::size_t slash = path.find('/', at);
        const std::string word = path.substr(at, slash == std::string::npos ? slash : slash - at);
        if (!word.empty()) words.push_back(word);
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    return words;
}

// The library's worker pool, counting the connections it serves: the library hands each
// accepted connection to the pool as one task that ends when the connection does.
class CountingPool final : public httplib::TaskQueue {
  public:
    CountingPool(size_t workers, ConnectionTally& tally) : pool_(workers), tally_(tally) {}

    void enqueue(std::function<void()> serve) override {
        tally_.Opened();
        pool_.enqueue([this, serve = std::move(serve)] {
            serve();
            tally_.Closed();
        });
    }
    void shutdown() override { pool_.shutdown(); }

  private:
    httplib::ThreadPool pool_;
    ConnectionTally& tally_;
};

void SetEnvelope(httplib::Response& response, int status, const Json::Value& envelope) {
    response.status = status;
    response.set_content(WriteCompact(envelope), kJson);
}

}  // namespace

#if defined(__SANITIZE_THREAD__)
// The HTTP library is Debian's build, without ThreadSanitizer: the sanitizer sees only its
// string copies and compares, not its locks, and takes its workers' own buffers for races.
// Those calls are left out of the checks; our code keeps every check. Weak, so that a test
// program with suppressions of its own keeps those.
extern "C" __attribute__((visibility("default"), weak)) const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so\n";
}
#endif

void StopSignal::Raise() {
    std::lock_guard<std::mutex> lock(mutex_);
    raised_ = true;
    changed_.notify_all();
}

void StopSignal::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    raised_ = false;
}

StopSignal::WaitEnd StopSignal::Wait(std::chrono::duration<double> duration, int socket) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (raised_) return WaitEnd::Stopping;
        if (socket >= 0 && PeerHasClosed(socket)) return WaitEnd::PeerGone;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return WaitEnd::TimeUp;
        changed_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(100)));
    }
}

SimServer::SimServer(SimApi& api, FaultTable& faults, const LoginRegistry& logins, SimLog& log,
                     ControlHandler control)
    : api_(api), faults_(faults), logins_(logins), log_(log), control_(std::move(control)) {}

SimServer::~SimServer() {
    Stop();
}

bool SimServer::Start(const std::string& host, int port, std::string& error, bool& inUse) {
    Stop();
    inUse = false;
    // A client that gives up makes a late write fail; that must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<httplib::Server> server;
    if (tls_.Enabled()) {
        std::string tlsError;
        server = std::make_unique<httplib::SSLServer>([this, &tlsError](SSL_CTX& context) {
            return ConfigureTlsContext(context, tls_, tlsError);
        });
        if (!server->is_valid()) {
            error = tlsError.empty() ? "cannot set up TLS" : tlsError;
            return false;
        }
    } else {
        server = std::make_unique<httplib::Server>();
    }
    // Without SO_REUSEPORT, which the library sets by default: a second simulator on the same
    // port must fail rather than share it.
    // The library's listening socket is the only one that passes through here; it is noted
    // so that its backlog can be set after the bind (the library's own is 5).
    int listening = -1;
    server->set_socket_options([&listening](socket_t socket) {
        const int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listening = socket;
    });
    // Silent faults and kept connections hold a worker each until the client leaves.
    const size_t workers = static_cast<size_t>(workerThreads_);
    server->new_task_queue = [this, workers] { return new CountingPool(workers, connections_); };
    // A reply goes out at once: the library writes one in pieces (over TLS, or the header
    // and the body on a kept connection), and without this each piece after the first waits
    // for the client's delayed acknowledgement, some 40 ms.
    server->set_tcp_nodelay(true);
    server->set_keep_alive_max_count(static_cast<size_t>(keepAliveRequests_));
    server->set_keep_alive_timeout(keepAliveIdleSeconds_);
    server->set_payload_max_length(kMaxBody);
    Route(*server);
    const int bound =
        port == 0 ? server->bind_to_any_port(host) : (server->bind_to_port(host, port) ? port : -1);
    if (bound <= 0) {
        // The library does not say why; a bind of our own does.
        PortReservation probe;
        if (probe.Bind(host, port, error, inUse)) {
            error = "cannot listen on " + host + ":" + std::to_string(port);
        }
        return false;
    }
    // A socket that listens already takes a new backlog from a second listen().
    if (listening >= 0) ::listen(listening, listenBacklog_);
    server->set_socket_options([](socket_t) {});
    stopSignal_.Clear();
    httplib::Server* running = server.get();
    server_ = std::move(server);
    port_ = bound;
    thread_ = std::thread([running] { running->listen_after_bind(); });
    // stop() only takes effect once the accept loop runs.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!running->is_running() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void SimServer::Stop() {
    if (!server_) return;
    stopSignal_.Raise();
    server_->stop();
    // A kept connection holds its worker until its next request or its idle time-out, and
    // the library waits for every worker: going down must not wait for the clients.
    if (keepAliveRequests_ > 1) DropConnectionsOnPort(port_);
    if (thread_.joinable()) thread_.join();
    server_.reset();
}

void SimServer::Route(httplib::Server& server) {
    using Handler = httplib::Server::Handler;
    const auto onEveryMethod = [&server](const std::string& pattern, const Handler& handler) {
        server.Get(pattern, handler);
        server.Post(pattern, handler);
        server.Put(pattern, handler);
        server.Patch(pattern, handler);
        server.Delete(pattern, handler);
        server.Options(pattern, handler);
    };
    for (const EndpointInfo& info : AllEndpoints()) {
        onEveryMethod(info.path,
                      [this, &info](const httplib::Request& request, httplib::Response& response) {
                          ServeEndpoint(info, request, response);
                      });
    }
    const std::string control = R"(/sim(/.*)?)";
    const auto serveControl = [this](const httplib::Request& request, httplib::Response& response) {
        ServeControl(request, response);
    };
    onEveryMethod(control, serveControl);
    // A control request needs no body. The library waits for one that a POST gives no length
    // for (as "curl -X POST URL" sends it) until its read time-out, then answers 400; here
    // only a body that is announced is read.
    const auto serveControlAnnounced = [this](const httplib::Request& request,
                                              httplib::Response& response,
                                              const httplib::ContentReader& readBody) {
        if (!request.has_header("Content-Length") && !request.has_header("Transfer-Encoding")) {
            ServeControl(request, response);
            return;
        }
        httplib::Request whole = request;
        readBody([&whole](const char* data, size_t length) {
            whole.body.append(data, length);
            return true;
        });
        ServeControl(whole, response);
    };
    server.Post(control, serveControlAnnounced);
    server.Put(control, serveControlAnnounced);
    server.Patch(control, serveControlAnnounced);
    server.Delete(control, serveControlAnnounced);
    onEveryMethod(R"(.*)", [this](const httplib::Request& request, httplib::Response& response) {
        gLoggedByHandler = true;
        SetEnvelope(response, 404, Refused(kCodeNotFound, "no such path"));
        Log(request, "404 no such path");
    });
    server.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        gLoggedByHandler = false;
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_logger([this](const httplib::Request& request, const httplib::Response& response) {
        if (!gLoggedByHandler) {
            Log(request, std::to_string(response.status) + " (answered by the HTTP library)");
        }
        gLoggedByHandler = false;
    });
}

void SimServer::ServeEndpoint(const EndpointInfo& info, const httplib::Request& request,
                              httplib::Response& response) {
    gLoggedByHandler = true;
    const bool methodMatches = request.method == info.method ||
                               (request.method == "HEAD" && std::string(info.method) == "GET");
    if (!methodMatches) {
        response.set_header("Allow", info.method);
        SetEnvelope(response, 405,
                    Refused(kCodeMethodNotAllowed, std::string("use ") + info.method));
        Log(request, "405 use " + std::string(info.method));
        return;
    }
    const Fault fault = faults_.Take(info.endpoint);
    const std::string tag = " [fault " + DescribeFault(fault) + "]";
    switch (fault.kind) {
        case FaultKind::Ok:
            Log(request, Answer(info, request, response));
            return;
        case FaultKind::Refuse:
            SetEnvelope(response, 200,
                        Refused(fault.refuseCode, "refused by the simulator (fault injection)"));
            Log(request, "200 " + response.body + tag);
            return;
        case FaultKind::Empty:
            response.status = 200;
            response.set_content("", kJson);
            Log(request, "200 with an empty body" + tag);
            return;
        case FaultKind::Garbage:
            response.status = 200;
            response.set_content(kGarbage, "text/html");
            Log(request, "200 " + EscapeForLine(kGarbage) + tag);
            return;
        case FaultKind::Huge:
        case FaultKind::Deep: {
            const std::string& body =
                fault.kind == FaultKind::Huge ? HugeListBody() : DeepListBody();
            response.status = 200;
            response.set_content(body, kJson);
            Log(request, "200 with a list of " + std::to_string(body.size()) + " bytes" + tag);
            return;
        }
        case FaultKind::Gzip: {
            response.status = 200;
            response.set_header("Transfer-Encoding", kGzipChunkedCoding);
            response.set_content(GzipChunkedBody(), kJson);
            Log(request, "200 with a gzip-coded list of " +
                             std::to_string(GzipChunkedBody().size()) + " bytes" + tag);
            return;
        }
        case FaultKind::Status500:
            SetEnvelope(response, 500, Refused(kCodeServerError, "internal server error"));
            Log(request, "500 " + response.body + tag);
            return;
        case FaultKind::Close: {
            const int socket = SocketOf(request);
            if (socket < 0) {
                SetEnvelope(response, 500, Refused(kCodeServerError, "connection not found"));
                Log(request, "500: could not find the connection to close" + tag);
                return;
            }
            DropConnection(socket);
            Log(request, "closed without a reply" + tag);
            return;
        }
        case FaultKind::Silent: {
            // Logged at once: the line is about the request, and no reply will follow.
            Log(request, "no reply, ever" + tag);
            const int socket = SocketOf(request);
            stopSignal_.Wait(kSilentLimit, socket);
            if (socket >= 0) DropConnection(socket);
            return;
        }
        case FaultKind::Delay: {
            const int socket = SocketOf(request);
            const auto end =
                stopSignal_.Wait(std::chrono::duration<double>(fault.delaySeconds), socket);
            if (end == StopSignal::WaitEnd::TimeUp) {
                Log(request, Answer(info, request, response) + " after " +
                                 SecondsText(fault.delaySeconds) + tag);
                return;
            }
            if (socket >= 0) DropConnection(socket);
            Log(request, std::string(end == StopSignal::WaitEnd::PeerGone
                                         ? "the client left before the delayed reply"
                                         : "no reply: the simulator went down") +
                             tag);
            return;
        }
    }
}

std::string SimServer::Answer(const EndpointInfo& info, const httplib::Request& request,
                              httplib::Response& response) {
    const bool hasToken = request.has_header("AccessTokenThird");
    const std::string token = hasToken ? request.get_header_value("AccessTokenThird") : "";
    ApiReply reply;
    try {
        reply =
            api_.Serve(info.endpoint, hasToken ? &token : nullptr, request.body, SimClock::now());
    } catch (const std::exception& failure) {
        reply.status = 500;
        reply.body = WriteCompact(Refused(kCodeServerError, failure.what()));
    }
    response.status = reply.status;
    response.set_content(reply.body, kJson);
    return std::to_string(reply.status) + " " + reply.body;
}

void SimServer::ServeControl(const httplib::Request& request, httplib::Response& response) {
    gLoggedByHandler = true;
    const std::vector<std::string> words = SplitPath(request.path.substr(4));
    ControlReply reply;
    try {
        reply = control_(request.method, words);
    } catch (const std::exception& failure) {
        reply = ControlReply{500, WriteCompact(Refused(kCodeServerError, failure.what())),
                             failure.what()};
    }
    response.status = reply.status;
    response.set_content(reply.body, kJson);
    Log(request, std::to_string(reply.status) + " " + reply.summary);
}

void SimServer::Log(const httplib::Request& request, const std::string& outcome) {
    log_.Line(logins_.MaskSecrets(FormatRequestLine(RecordOf(request), outcome)));
}
