#pragma once
// A TCP server on 127.0.0.1 that speaks no protocol of its own: it records the exact bytes
// each connection sends and answers as scripted, for wire checks and peers that misbehave.
// Listens on a free port from the constructor on; the destructor closes every connection and
// joins every thread. Thread-safe.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/tcp_test_server.h"

class RawTcpServer {
  public:
    enum class Behaviour {
        kAnswer,             // once the request is in, send `answer`, then close
        kSilent,             // read and record, never answer, keep the connection open
        kCloseAtOnce,        // close each connection as soon as it is accepted, reading nothing
        kCloseAfterRequest,  // once the request is in, close without a byte of answer
        kDrip,               // once the request is in, send `answer` piece by piece, then close
        kAnswerAtOnce,       // send `answer` as soon as any byte came, whole request or not
        kFlood,              // as soon as any byte came, send `answer`, then `repeated` over
                             // and over until the peer goes or the server stops
    };

    struct Script {
        Behaviour behaviour = Behaviour::kAnswer;
        std::string answer;                           // bytes for kAnswer and kDrip
        size_t dripPieceBytes = 1;                    // kDrip: bytes per piece
        std::chrono::milliseconds dripInterval{100};  // kDrip: pause before each piece
        std::string repeated;                         // kFlood: sent without end
    };
    static Script Answer(std::string bytes);
    static Script AnswerAtOnce(std::string bytes);
    static Script Silent();
    static Script CloseAtOnce();
    static Script CloseAfterRequest();
    static Script Drip(std::string bytes, std::chrono::milliseconds interval,
                       size_t pieceBytes = 1);
    static Script Flood(std::string first, std::string repeated);

    explicit RawTcpServer(Script script = Silent());
    ~RawTcpServer();
    RawTcpServer(const RawTcpServer&) = delete;
    RawTcpServer& operator=(const RawTcpServer&) = delete;

    // Applies to connections accepted from now on.
    void SetScript(Script script);

    uint16_t Port() const { return server_.Port(); }
    std::string BaseAddress() const { return server_.BaseAddress(); }  // "127.0.0.1:PORT"
    std::string BaseUrl() const;                                       // "http://127.0.0.1:PORT"

    // Every byte each connection sent, in the order the connections were accepted.
    std::vector<std::string> Received() const;
    size_t ConnectionCount() const;
    // Connections whose request (head and the body its Content-Length announces) is whole.
    size_t RequestCount() const;

    bool WaitForConnections(size_t count, std::chrono::milliseconds limit) const;
    bool WaitForRequests(size_t count, std::chrono::milliseconds limit) const;

    // Whether `bytes` hold a whole request: the head up to the empty line and as many body
    // bytes as its Content-Length names (none without one).
    static bool IsWholeRequest(const std::string& bytes);

  private:
    struct Connection {
        std::string received;
        bool requestWhole = false;
    };

    std::function<void()> Accept(int socket);
    void Serve(int socket, size_t index, Script script);
    // Waits until `socket` is readable or the server stops; reads and records what came.
    // Returns false when the peer closed, the read failed or the server stops.
    bool ReadSome(int socket, size_t index);
    // Waits `pause` unless the server stops first; returns false when it stops.
    bool Pause(std::chrono::milliseconds pause);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Script script_;
    std::vector<Connection> connections_;
    TcpTestServer server_;  // last: it accepts as soon as it is made
};
