/*
 * Plays a scripted TCP peer and records what each connection sends. Accept adds a record to
 * connections_ and returns a closure holding its index and a copy of the current script. Serve
 * runs that closure's work: it reads through ReadSome until the script may act, acts, and closes
 * the socket. The records are guarded by mutex_, and changes to them signal changed_, on which the
 * two waiting methods sleep.
 */
#include "tests/support/raw_tcp_server.h"

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

constexpr char kHeadEnd[] = "\r\n\r\n";
constexpr char kContentLength[] = "content-length:";

// The Content-Length named in `head` (the text before the empty line), or 0.
size_t ContentLengthOf(const std::string& head) {
    // Goes line by line so that the name matches only at the start of a line: "X-Content-Length:
    // 5" does not count. The last line has no line break after it and ends at head.size().
    size_t lineBegin = 0;
    while (lineBegin < head.size()) {
        size_t lineEnd = head.find("\r\n", lineBegin);
        if (lineEnd == std::string::npos) lineEnd = head.size();
        const std::string line = head.substr(lineBegin, lineEnd - lineBegin);
        if (strncasecmp(line.c_str(), kContentLength, sizeof(kContentLength) - 1) == 0) {
            // strtoull skips blanks before the number and stops at the first other character; a
            // value without digits gives 0.
            return static_cast<size_t>(
                std::strtoull(line.c_str() + sizeof(kContentLength) - 1, nullptr, 10));
        }
        lineBegin = lineEnd + 2;
    }
    return 0;
}

}  // namespace

RawTcpServer::Script RawTcpServer::Answer(std::string bytes) {
    Script script;
    script.behaviour = Behaviour::kAnswer;
    script.answer = std::move(bytes);
    return script;
}

RawTcpServer::Script RawTcpServer::AnswerAtOnce(std::string bytes) {
    Script script;
    script.behaviour = Behaviour::kAnswerAtOnce;
    script.answer = std::move(bytes);
    return script;
}

RawTcpServer::Script RawTcpServer::Silent() {
    Script script;
    script.behaviour = Behaviour::kSilent;
    return script;
}

RawTcpServer::Script RawTcpServer::CloseAtOnce() {
    Script script;
    script.behaviour = Behaviour::kCloseAtOnce;
    return script;
}

RawTcpServer::Script RawTcpServer::CloseAfterRequest() {
    Script script;
    script.behaviour = Behaviour::kCloseAfterRequest;
    return script;
}

RawTcpServer::Script RawTcpServer::Drip(std::string bytes, std::chrono::milliseconds interval,
                                        size_t pieceBytes) {
    Script script;
    script.behaviour = Behaviour::kDrip;
    script.answer = std::move(bytes);
    script.dripInterval = interval;
    // At least 1, because Serve advances by this amount and a step of 0 would never reach the end
    // of the answer.
    script.dripPieceBytes = std::max<size_t>(pieceBytes, 1);
    return script;
}

RawTcpServer::Script RawTcpServer::Flood(std::string first, std::string repeated) {
    Script script;
    script.behaviour = Behaviour::kFlood;
    script.answer = std::move(first);
    script.repeated = std::move(repeated);
    return script;
}

// True once the empty line and as many body bytes as Content-Length names are there. With
// "Content-Length: 5" and "abc" after the empty line, 3 >= 5 fails; two more bytes make it whole.
// Without that header the length is 0 and the empty line is enough.
bool RawTcpServer::IsWholeRequest(const std::string& bytes) {
    const size_t headEnd = bytes.find(kHeadEnd);
    if (headEnd == std::string::npos) return false;
    const size_t bodyBegin = headEnd + sizeof(kHeadEnd) - 1;
    return bytes.size() - bodyBegin >= ContentLengthOf(bytes.substr(0, headEnd));
}

RawTcpServer::RawTcpServer(Script script)
    : script_(std::move(script)),
      server_("RawTcpServer", [this](int socket) { return Accept(socket); }) {}

RawTcpServer::~RawTcpServer() {
    server_.Stop();
}

// Applies to connections accepted from now on; those already accepted keep the copy that Accept
// took.
void RawTcpServer::SetScript(Script script) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_ = std::move(script);
}

std::string RawTcpServer::BaseUrl() const {
    return "http://" + BaseAddress();
}

// One entry per connection in the order of acceptance, an empty string for one that has sent
// nothing so far.
std::vector<std::string> RawTcpServer::Received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> received;
    for (const Connection& connection : connections_) received.push_back(connection.received);
    return received;
}

size_t RawTcpServer::ConnectionCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_.size();
}

size_t RawTcpServer::RequestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts connections, not requests: a second request on the same connection adds nothing.
    return static_cast<size_t>(std::count_if(connections_.begin(), connections_.end(),
                                             [](const Connection& c) { return c.requestWhole; }));
}

bool RawTcpServer::WaitForConnections(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return connections_.size() >= count; });
}

bool RawTcpServer::WaitForRequests(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        return static_cast<size_t>(
                   std::count_if(connections_.begin(), connections_.end(),
                                 [](const Connection& c) { return c.requestWhole; })) >= count;
    });
}

// The index is taken and the record added under one lock, so two connections cannot share a
// record. The closure gets an index, not a reference, since connections_ grows with later accepts.
std::function<void()> RawTcpServer::Accept(int socket) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t index = connections_.size();
    connections_.emplace_back();
    changed_.notify_all();
    return [this, socket, index, script = script_] { Serve(socket, index, script); };
}

void RawTcpServer::Serve(int socket, size_t index, Script script) {
    // This behaviour closes without reading, so its record stays empty though the connection is
    // counted.
    if (script.behaviour != Behaviour::kCloseAtOnce) {
        bool open = true;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (connections_[index].requestWhole) break;
            }
            if (!ReadSome(socket, index)) {
                open = false;
                break;
            }
            // These two go on after the first bytes to arrive, even if they are only part of a
            // request.
            if (script.behaviour == Behaviour::kAnswerAtOnce ||
                script.behaviour == Behaviour::kFlood) {
                break;
            }
        }
        // When the peer closed, reading failed or the server is stopping before the script could
        // act, nothing is sent.
        if (open) {
            switch (script.behaviour) {
                case Behaviour::kAnswer:
                case Behaviour::kAnswerAtOnce:
                    server_.SendAll(socket, script.answer.data(), script.answer.size());
                    break;
                case Behaviour::kFlood:
                    if (!server_.SendAll(socket, script.answer.data(), script.answer.size())) break;
                    // Ends when SendAll fails. An empty text is ruled out because sending nothing
                    // over and over need never fail.
                    while (
                        !script.repeated.empty() &&
                        server_.SendAll(socket, script.repeated.data(), script.repeated.size())) {
                    }
                    break;
                case Behaviour::kDrip:
                    for (size_t sent = 0; sent < script.answer.size();
                         sent += script.dripPieceBytes) {
                        // The pause comes before each piece, the first included: 10 bytes in
                        // pieces of 4 go out as 4, 4 and 2 after three pauses. A pause cut short
                        // ends the drip.
                        if (!Pause(script.dripInterval)) break;
                        const size_t piece =
                            std::min(script.dripPieceBytes, script.answer.size() - sent);
                        if (!server_.SendAll(socket, script.answer.data() + sent, piece)) break;
                    }
                    break;
                case Behaviour::kSilent:
                    // Goes on reading and recording without an answer until the peer closes,
                    // reading fails or the server stops.
                    while (ReadSome(socket, index)) {
                    }
                    break;
                case Behaviour::kCloseAtOnce:
                case Behaviour::kCloseAfterRequest:
                    break;
            }
        }
    }
    close(socket);
}

// Blocks until one chunk has been received and recorded, then returns true. False means the peer
// closed, an error occurred or the server is stopping.
bool RawTcpServer::ReadSome(int socket, size_t index) {
    for (;;) {
        pollfd fds[2] = {{socket, POLLIN, 0}, {server_.WakeDescriptor(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Checked before the socket, so a peer that keeps sending cannot delay the stop.
        if (server_.Stopping() || fds[1].revents != 0) return false;
        if (fds[0].revents == 0) continue;
        char buffer[16384];
        const ssize_t count = recv(socket, buffer, sizeof buffer, 0);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            Connection& connection = connections_[index];
            connection.received.append(buffer, static_cast<size_t>(count));
            // Once true it stays true, and the received bytes are not searched again.
            connection.requestWhole =
                connection.requestWhole || IsWholeRequest(connection.received);
        }
        changed_.notify_all();
        return true;
    }
}

// True only when poll timed out, that is, when the whole interval passed without a wake.
bool RawTcpServer::Pause(std::chrono::milliseconds pause) {
    pollfd wake = {server_.WakeDescriptor(), POLLIN, 0};
    const int result = poll(&wake, 1, static_cast<int>(pause.count()));
    return result == 0 && !server_.Stopping();
}
