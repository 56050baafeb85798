// Name look-ups of the PA server's host, against the test program's own resolver
// (tests/ends/scripted_resolver.h): one that does not answer, one that answers "no such name",
// one whose answer moves between two loopback addresses, and TLS to a server named by a name.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pa/header_texts.h"
#include "pa/http_request.h"
#include "runtime/exchange_waker.h"
#include "runtime/transfer_engine.h"
#include "tests/ends/ini_root.h"
#include "tests/ends/scripted_resolver.h"
#include "tests/protocol/protocol_test_host.h"
#include "tests/support/protocol_rig.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tls_tcp_server.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kServer[] = "pa-server.invalid:8086";  // answers "no such name" after 20 s
// What an exchange gives for a name that does not resolve: a connection that was never made,
// without a system error number.
constexpr char kNotResolvedReply[] = "{\"connect failed, error code: 4294967295\":4294967295}";

milliseconds Since(std::chrono::steady_clock::time_point begin) {
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - begin);
}

struct Outcome {
    int result = 0;
    std::string reply;
    std::string tlsFailure;
    milliseconds took{0};
};

Outcome Exchange(const std::string& url, const TlsSettings* tls = nullptr,
                 const std::atomic<uint8_t>* stop = nullptr) {
    Outcome outcome;
    const auto begin = std::chrono::steady_clock::now();
    outcome.result =
        HttpRequest(url, kPlainHeaders, "null\n", outcome.reply, stop, tls, &outcome.tlsFailure);
    outcome.took = Since(begin);
    return outcome;
}

TEST(HangingLookUp, DoesNotStretchTheExchangeBound) {
    const Outcome outcome = Exchange(std::string("http://") + kServer + "/auth/regappid");
    EXPECT_EQ(outcome.result, kHttpNoReply);
    EXPECT_EQ(outcome.reply, "");
    EXPECT_GE(LookUpsBegun("pa-server.invalid"), 1);
    EXPECT_GE(outcome.took, milliseconds(6900));
    EXPECT_LT(outcome.took, milliseconds(10500));
}

// Ten objects, each with its service loop waiting on the one look-up of their server's name,
// which hangs, destroyed one after another.
TEST(HangingLookUp, DoesNotHoldDestructionUp) {
    ProtocolTestHost host;
    IniRoot root(kServer);
    std::vector<std::unique_ptr<CPaProtocol>> protocols;
    const int before = LookUpsBegun("pa-server.invalid");
    for (int i = 0; i < 10; ++i) {
        CountingRtu& rtu = host.AddRtu(20 + i);
        ProtocolParams params = host.ParamsFor(rtu);
        protocols.push_back(std::make_unique<CPaProtocol>());
        protocols.back()->Init(&params);
    }
    ASSERT_TRUE(WaitFor([&] { return LookUpsBegun("pa-server.invalid") > before; }, seconds(5)));
    std::this_thread::sleep_for(milliseconds(1200));  // past the first 1000 ms step
    // Every registration waits on the one look-up under way: none starts another.
    EXPECT_EQ(LookUpsBegun("pa-server.invalid"), before + 1);

    const auto begin = std::chrono::steady_clock::now();
    for (auto& protocol : protocols) protocol.reset();
    EXPECT_LT(Since(begin), milliseconds(1000));
}

// Exchanges that meet a look-up under way wait for it, also one that begins after the first
// exchanges have given up at their bound; none starts a look-up of its own.
TEST(HangingLookUp, IsSharedByEveryExchangeThatMeetsIt) {
    const std::string url = "http://slow.invalid:8086/auth/regappid";
    constexpr int kTogether = 8;
    std::vector<Outcome> outcomes(kTogether);
    std::vector<std::thread> threads;
    for (Outcome& outcome : outcomes) {
        threads.emplace_back([&outcome, &url] { outcome = Exchange(url); });
    }
    for (std::thread& thread : threads) thread.join();
    const Outcome later = Exchange(url);  // the look-up takes 30 s: still under way

    EXPECT_EQ(LookUpsBegun("slow.invalid"), 1);
    outcomes.push_back(later);
    for (const Outcome& outcome : outcomes) {
        EXPECT_EQ(outcome.result, kHttpNoReply);
        EXPECT_EQ(outcome.reply, "");
        EXPECT_GE(outcome.took, milliseconds(6900));
        EXPECT_LT(outcome.took, milliseconds(10500));
    }
}

// Whoever sets the stop flag and rings the thread's waker ends a wait on a look-up at once.
TEST(HangingLookUp, StopEndsTheWaitAtOnce) {
    std::atomic<uint8_t> stop{0};
    ExchangeWaker waker;
    Outcome outcome;
    std::thread exchange([&] {
        InstallThreadExchangeWaker(&waker);
        outcome = Exchange("http://never.invalid:8086/auth/regappid", nullptr, &stop);
        InstallThreadExchangeWaker(nullptr);
    });
    ASSERT_TRUE(WaitFor([] { return LookUpsBegun("never.invalid") >= 1; }, seconds(5)));
    std::this_thread::sleep_for(milliseconds(300));
    const auto stopped = std::chrono::steady_clock::now();
    stop = 1;
    waker.Wake();
    exchange.join();
    EXPECT_LT(Since(stopped), milliseconds(500));
    EXPECT_EQ(outcome.result, kHttpNoReply);
    EXPECT_EQ(outcome.reply, "");
}

PemText Pem(const std::string& name) {
    std::ifstream file(Certificates().File(name));
    std::ostringstream text;
    text << file.rdbuf();
    return std::make_shared<const std::string>(text.str());
}

TlsSettings TrustingTheTestAuthority() {
    TlsSettings tls;
    tls.authorities = TrustStore::ForPem(Pem("ca.pem"));
    return tls;
}

// A name that does not resolve ends the exchange as a connection that was never made, at once,
// with the same reply text over both schemes.
TEST(FailedLookUp, EndsAsAConnectionNeverMade) {
    const TlsSettings tls = TrustingTheTestAuthority();
    for (const bool https : {false, true}) {
        SCOPED_TRACE(https ? "https" : "http");
        const Outcome outcome = Exchange(
            std::string(https ? "https" : "http") + "://unknown.invalid:8086/auth/regappid",
            https ? &tls : nullptr);
        EXPECT_EQ(outcome.result, kHttpConnectFailed);
        EXPECT_EQ(outcome.reply, kNotResolvedReply);
        EXPECT_EQ(outcome.tlsFailure, "");
        EXPECT_LT(outcome.took, milliseconds(3000));
    }
}

// An HTTP server on `address` (a loopback address) and `port` that answers every request with
// `body`.
class LoopbackServer {
  public:
    LoopbackServer(const std::string& address, int port, const std::string& body) {
        server_.Post(".*", [body](const httplib::Request&, httplib::Response& response) {
            response.set_content(body, "application/json");
        });
        if (port == 0) {
            port_ = server_.bind_to_any_port(address);
        } else if (server_.bind_to_port(address, port)) {
            port_ = port;
        }
        if (port_ <= 0) throw std::runtime_error("cannot bind " + address);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~LoopbackServer() {
        server_.stop();
        thread_.join();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int Port() const { return port_; }

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

// A PA server moved by its name's owner is reached at its new address by the next exchange:
// the look-up is made afresh for every exchange, and no answer is kept.
TEST(MovingName, EachExchangeGoesWhereTheNameNowPoints) {
    const LoopbackServer first("127.0.0.1", 0, "first");
    const LoopbackServer second("127.0.0.2", first.Port(), "second");
    const std::string url =
        "http://moving.invalid:" + std::to_string(first.Port()) + "/auth/regappid";
    const TransferEngineUse engine;  // one multi handle for all, as objects that live keep it
    const int before = LookUpsBegun("moving.invalid");
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE("exchange " + std::to_string(i));
        const Outcome outcome = Exchange(url);
        EXPECT_EQ(outcome.result, kHttpReply);
        EXPECT_EQ(outcome.reply, (before + i) % 2 == 0 ? "first" : "second");
        EXPECT_EQ(LookUpsBegun("moving.invalid"), before + i + 1);
    }
}

// The server's certificate is checked against the name in the URL, not the address that the
// look-up gave.
TEST(NamedTlsServer, IsCheckedAgainstTheName) {
    const TlsSettings tls = TrustingTheTestAuthority();
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
    struct Case {
        const char* certificate;
        bool accepted;
    };
    // other-name.pem names pa.example; server.pem only the address 127.0.0.1.
    for (const Case& test : {Case{"other-name.pem", true}, Case{"server.pem", false}}) {
        SCOPED_TRACE(test.certificate);
        const TlsTcpServer server(
            {Certificates().File(test.certificate), Certificates().File("server.key"), ""}, answer);
        const Outcome outcome = Exchange(
            "https://pa.example:" + std::to_string(server.Port()) + "/auth/regappid", &tls);
        if (test.accepted) {
            EXPECT_EQ(outcome.result, kHttpReply);
            EXPECT_EQ(outcome.reply, "{}");
            EXPECT_EQ(outcome.tlsFailure, "");
        } else {
            EXPECT_EQ(outcome.result, kHttpConnectFailed);
            EXPECT_NE(outcome.tlsFailure, "");
        }
    }
}

}  // namespace
