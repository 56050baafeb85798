// A hostile server costs only the exchanges with it: while other exchanges of the module face
// a server that floods or drips TLS handshake records, sends a body without end, never
// answers or closes at once, or answers with any of the simulator's faults, exchanges with a
// sound server keep their latency, with and without kept connections. And a hostile peer on
// one connection of the sound server itself costs its other connections no more.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/connection_reuse_setting.h"
#include "pa/http_request.h"
#include "tests/e2e/sanitizer_build.h"
#include "tests/support/forwarding_port.h"
#include "tests/support/http_test_server.h"
#include "tests/support/raw_tcp_server.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tls_tcp_server.h"
#include "tools/pa-sim/api.h"
#include "tools/pa-sim/fault.h"
#include "tools/pa-sim/login_registry.h"
#include "tools/pa-sim/mic_desk.h"
#include "tools/pa-sim/request_log.h"
#include "tools/pa-sim/sim_server.h"

namespace {

using std::chrono::milliseconds;

// A server hello for TLS 1.2 (ECDHE-RSA-AES128-GCM-SHA256, secure renegotiation), after
// which a client waits for the server's certificate.
const std::string kServerHelloRecord =
    std::string("\x16\x03\x03\x00\x31", 5) + std::string("\x02\x00\x00\x2d\x03\x03", 6) +
    std::string(32, '\x5a') + std::string("\x00\xc0\x2f\x00\x00\x05\xff\x01\x00\x01\x00", 11);
// A TLS record full of hello requests of no length (4096 of them): a client in its handshake
// skips each and reads on, so a stream of them keeps it reading for as long as they come.
const std::string kHelloRequestRecord =
    std::string("\x16\x03\x03\x40\x00", 5) + std::string(16384, '\x00');

std::string Repeated(const std::string& piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}

struct HostileCase {
    const char* name;
    bool tls;
    RawTcpServer::Script script;
};

std::vector<HostileCase> HostileCases() {
    const std::string chunk = "1000\r\n" + std::string(4096, '[') + "\r\n";
    return {
        {"TlsHandshakeFlood", true,
         RawTcpServer::Flood(kServerHelloRecord, Repeated(kHelloRequestRecord, 16))},
        // Straight after the client's hello, as fast as the socket takes them: the client's
        // loop over hello requests returns only when no more data is there, which never
        // happens, so one handshake step runs for as long as the server sends.
        {"TlsHelloRequestsWithoutPause", true,
         RawTcpServer::Flood("", Repeated(kHelloRequestRecord, 16))},
        {"TlsHandshakeDrip", true,
         RawTcpServer::Drip(kServerHelloRecord + kHelloRequestRecord, milliseconds(20))},
        {"EndlessBody", false,
         RawTcpServer::Flood("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                             "Transfer-Encoding: chunked\r\n\r\n",
                             chunk)},
        {"NeverAnswers", false, RawTcpServer::Silent()},
        {"ClosesAtOnce", false, RawTcpServer::CloseAtOnce()},
        {"DripsAReply", false,
         RawTcpServer::Drip("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", milliseconds(700))},
    };
}

PemText Pem(const std::string& name) {
    std::ifstream file(Certificates().File(name));
    std::ostringstream text;
    text << file.rdbuf();
    return std::make_shared<const std::string>(text.str());
}

milliseconds Since(std::chrono::steady_clock::time_point begin) {
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - begin);
}

// Exchanges with the hostile server from a few threads, without pause, until stopped.
class HostileLoad {
  public:
    HostileLoad(const std::string& url, const TlsSettings* tls) {
        for (int i = 0; i < 4; ++i) {
            threads_.emplace_back([this, url, tls] {
                while (stop_.load() == 0) {
                    std::string reply;
                    HttpRequest(url, "", "", reply, &stop_, tls);
                }
            });
        }
    }
    ~HostileLoad() {
        stop_ = 1;
        for (std::thread& thread : threads_) thread.join();
    }
    HostileLoad(const HostileLoad&) = delete;
    HostileLoad& operator=(const HostileLoad&) = delete;

  private:
    std::atomic<uint8_t> stop_{0};
    std::vector<std::thread> threads_;
};

// A command and a poll, as an RTU on the sound server makes them.
const std::pair<const char*, const char*> kSoundExchanges[] = {
    {"/manual/api/pa/start_mic", "{\"zone_ids\":[1]}"}, {"/manual/api/pa/zones", ""}};

// The simulator in this process on a free port of 127.0.0.1, every path answering with one
// fault.
class FaultySimulator {
  public:
    explicit FaultySimulator(const std::string& faultText)
        : logins_(LoginSettings{}),
          desk_(Directory{}),
          api_(logins_, desk_),
          logFile_(std::tmpfile()),
          log_(TimestampStyle::None, logFile_),
          server_(
              api_, faults_, logins_, log_,
              [](const std::string&, const std::vector<std::string>&) { return ControlReply{}; }) {
        Fault fault;
        std::string error;
        EXPECT_TRUE(ParseFault(faultText, fault, error)) << error;
        faults_.Set(std::nullopt, fault);
        server_.UseKeepAlive(1000, 60);
        bool inUse = false;
        EXPECT_TRUE(server_.Start("127.0.0.1", 0, error, inUse)) << error;
    }
    ~FaultySimulator() {
        server_.Stop();
        if (logFile_ != nullptr) std::fclose(logFile_);
    }
    FaultySimulator(const FaultySimulator&) = delete;
    FaultySimulator& operator=(const FaultySimulator&) = delete;

    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(server_.Port()); }
    uint64_t Connections() { return server_.Connections().Accepted(); }

  private:
    FaultTable faults_;
    LoginRegistry logins_;
    MicDesk desk_;
    SimApi api_;
    std::FILE* logFile_;
    SimLog log_;
    SimServer server_;
};

// The sound server's exchanges, each timed, made while the hostile load runs.
std::vector<milliseconds> SoundExchangesTimed(HttpTestServer& sound) {
    std::vector<milliseconds> took;
    for (int round = 0; round < 6; ++round) {
        for (const auto& [path, body] : kSoundExchanges) {
            std::string reply;
            const auto begin = std::chrono::steady_clock::now();
            const int result = HttpRequest(sound.BaseUrl() + path, "", body, reply);
            took.push_back(Since(begin));
            EXPECT_EQ(result, kHttpReply) << path;
        }
        std::this_thread::sleep_for(milliseconds(100));
    }
    return took;
}

// The goal is some milliseconds above the round trip; the bounds leave room for a shared
// machine. An engine stuck in a hostile transfer makes every one of them wait out the 8-second
// bound instead.
void ExpectLatencyKept(std::vector<milliseconds> took) {
    std::sort(took.begin(), took.end());
    EXPECT_LT(took[took.size() / 2], milliseconds(300)) << "median";
    EXPECT_LT(took.back(), milliseconds(1500)) << "slowest";
}

class HostileServerTest : public testing::TestWithParam<bool> {
  protected:
    void SetUp() override { SetConnectionReuse(GetParam(), 8); }
    void TearDown() override { SetConnectionReuse(false, 8); }

    HttpTestServer sound_;

    void ServeSound() {
        sound_.Reply("POST", "/manual/api/pa/start_mic", 200, "{\"code\":0}");
        sound_.Reply("GET", "/manual/api/pa/zones", 200, "{\"zones\":[]}");
    }
};

TEST_P(HostileServerTest, ExchangesWithASoundServerKeepTheirLatency) {
    ServeSound();
    TlsSettings tls;
    tls.authorities = TrustStore::ForPem(Pem("ca.pem"));

    for (const HostileCase& entry : HostileCases()) {
        SCOPED_TRACE(entry.name);
        RawTcpServer hostile(entry.script);
        const std::string hostileUrl = (entry.tls ? "https://" : "http://") + hostile.BaseAddress();
        std::vector<milliseconds> took;
        {
            const HostileLoad load(hostileUrl + "/manual/api/pa/zones", entry.tls ? &tls : nullptr);
            ASSERT_TRUE(hostile.WaitForConnections(1, milliseconds(5000)));
            std::this_thread::sleep_for(milliseconds(500));  // the hostile work under way
            took = SoundExchangesTimed(sound_);
        }
        ExpectLatencyKept(took);
    }
}

// The simulator's own faults on the other server, as a site's commissioning sets them.
TEST_P(HostileServerTest, ExchangesWithASoundServerKeepTheirLatencyBesideEverySimulatorFault) {
    ServeSound();
    for (const char* fault : {"silent", "close", "delay=5", "huge", "deep", "gzip"}) {
        SCOPED_TRACE(fault);
        FaultySimulator hostile(fault);
        std::vector<milliseconds> took;
        {
            const HostileLoad load(hostile.BaseUrl() + "/manual/api/pa/zones", nullptr);
            std::this_thread::sleep_for(milliseconds(500));  // the hostile work under way
            EXPECT_GE(hostile.Connections(), 1u);
            took = SoundExchangesTimed(sound_);
        }
        ExpectLatencyKept(took);
    }
}

// A flood of handshake records, a reply a byte a second, and a body without end.
std::vector<HostileCase> HostilePeers() {
    std::vector<HostileCase> peers;
    for (const HostileCase& entry : HostileCases()) {
        const std::string name = entry.name;
        if (name == "TlsHelloRequestsWithoutPause" || name == "EndlessBody") peers.push_back(entry);
    }
    peers.push_back(
        {"AByteASecond", false,
         RawTcpServer::Drip("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", milliseconds(1000))});
    return peers;
}

constexpr size_t kHostileConnections = 4;  // HostileLoad's threads
constexpr char kSoundReply[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 10\r\n\r\n"
    "{\"code\":0}";

// One connection's hostile peer, and a sound RTU's command and poll beside it: on the same
// server (one host and port, whose first connections are the hostile ones) and on another
// (where every connection is hostile, for as long as the case runs).
// Every exchange of the sound RTU keeps within the 300 ms that one turn of the engine may cost
// it, where an engine held by the hostile transfer makes it wait out the 8-second bound.
TEST_P(HostileServerTest, OneHostileConnectionDelaysNoOtherExchange) {
    TlsSettings tls;
    tls.authorities = TrustStore::ForPem(Pem("ca.pem"));
    const TlsTcpServer::Identity identity{Certificates().File("server.pem"),
                                          Certificates().File("server.key"), ""};
    for (const HostileCase& peer : HostilePeers()) {
        for (const bool sameServer : {true, false}) {
            SCOPED_TRACE(std::string(peer.name) +
                         (sameServer ? " on the same server" : " on another"));
            RawTcpServer hostile(peer.script);
            TlsTcpServer soundTls(identity, kSoundReply);
            RawTcpServer soundPlain(RawTcpServer::Answer(kSoundReply));
            const uint16_t soundPort = peer.tls ? soundTls.Port() : soundPlain.Port();
            ForwardingPort front(hostile.Port(), kHostileConnections, soundPort);
            const std::string scheme = peer.tls ? "https://" : "http://";
            const std::string hostileUrl =
                scheme + (sameServer ? front.BaseAddress() : hostile.BaseAddress());
            const std::string soundUrl =
                scheme + (sameServer
                              ? front.BaseAddress()
                              : (peer.tls ? soundTls.BaseAddress() : soundPlain.BaseAddress()));
            std::vector<milliseconds> took;
            {
                const HostileLoad load(hostileUrl + "/manual/api/pa/zones",
                                       peer.tls ? &tls : nullptr);
                ASSERT_TRUE(hostile.WaitForConnections(kHostileConnections, milliseconds(5000)));
                if (sameServer) {
                    ASSERT_TRUE(
                        front.WaitForFirstConnections(kHostileConnections, milliseconds(5000)));
                }
                std::this_thread::sleep_for(milliseconds(300));  // the hostile work under way
                for (int round = 0; round < 6; ++round) {
                    for (const auto& [path, body] : kSoundExchanges) {
                        std::string reply;
                        const auto begin = std::chrono::steady_clock::now();
                        const int result = HttpRequest(soundUrl + path, "", body, reply, nullptr,
                                                       peer.tls ? &tls : nullptr);
                        took.push_back(Since(begin));
                        EXPECT_EQ(result, kHttpReply) << path;
                    }
                }
            }
            // A sanitizer build runs several times slower on its own; a hostile peer that held
            // the engine would keep a sound exchange waiting to its 8 s bound.
            const long bound = kSanitizerBuild ? 1000 : 300;
            EXPECT_LT(std::max_element(took.begin(), took.end())->count(), bound) << "ms, slowest";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(KeptConnections, HostileServerTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& kept) {
                             return kept.param ? "Kept" : "OnePerExchange";
                         });

}  // namespace
