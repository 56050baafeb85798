// Exchanges over TLS: the same request bytes inside TLS as on a plain link, links that must be
// refused at once, and the bounds of the plain exchange kept.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/build_transfer.h"
#include "http/http_connection.h"
#include "pa/header_texts.h"
#include "pa/http_request.h"
#include "tests/http/timed_exchange.h"
#include "tests/support/raw_tcp_server.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tls_tcp_server.h"

namespace {

using std::chrono::milliseconds;

// Runs HttpRequest with TLS settings against local servers and checks the result code, the reply,
// libcurl's failure text, the time taken and the bytes that reached the server. Trusting gives the
// client its authority and ServerWith names the server's certificate files; TlsExchange then runs
// one timed exchange between the two ends. Some cases put a RawTcpServer, which speaks no TLS,
// behind an https URL. The time limits tell a link refused at once from an exchange that ran to
// its bound, kBoundAtLeast to kBoundAtMost.
constexpr char kShortReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
constexpr char kConnectFailed[] = "connect failed, error code:";

// Reads the file whole, line breaks included. A file that cannot be opened yields a pointer to an
// empty text, not a null pointer or an exception, so a mistyped name shows only in how the
// settings built from it behave.
PemText Pem(const std::string& name) {
    std::ifstream file(Certificates().File(name));
    std::ostringstream text;
    text << file.rdbuf();
    return std::make_shared<const std::string>(text.str());
}

// Sets the authorities and nothing else: verifyPeer keeps its default, and a test that needs a
// client certificate adds it to the returned copy.
TlsSettings Trusting(const std::string& authority = "ca.pem") {
    TlsSettings tls;
    tls.authorities = TrustStore::ForPem(Pem(authority));
    return tls;
}

// The default key fits server.pem, expired.pem and other-name.pem; untrusted.pem has a key of its
// own, which must be named with it. An empty clientCa is handed on empty, not looked up as a file
// name.
TlsTcpServer::Identity ServerWith(const std::string& certificate,
                                  const std::string& key = "server.key",
                                  const std::string& clientCa = "") {
    return {Certificates().File(certificate), Certificates().File(key),
            clientCa.empty() ? "" : Certificates().File(clientCa)};
}

struct TlsOutcome {
    TimedOutcome timed;
    std::string failure;
};

// Does the steps of TimedExchange again because that helper takes neither TLS settings nor a place
// for the failure text. The settings are passed by address, so they must outlive the call, as a
// temporary argument does here.
TlsOutcome TlsExchange(const std::string& url, const TlsSettings& tls,
                       const std::string& body = "null\n",
                       const std::atomic<uint8_t>* stop = nullptr) {
    TlsOutcome outcome;
    std::string reply;
    const auto start = std::chrono::steady_clock::now();
    outcome.timed.result =
        HttpRequest(url, kPlainHeaders, body, reply, stop, &tls, &outcome.failure);
    outcome.timed.elapsed =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    outcome.timed.reply = std::move(reply);
    return outcome;
}

std::string WithoutPort(std::string bytes, uint16_t port) {
    const std::string shown = ":" + std::to_string(port);
    for (size_t at = bytes.find(shown); at != std::string::npos; at = bytes.find(shown)) {
        bytes.replace(at, shown.size(), ":PORT");
    }
    return bytes;
}

// Each case goes once to a plain server and once to a TLS server, both new, and the two recorded
// requests are compared byte for byte. The ports are masked first, since the two servers listen on
// different ones.
TEST(TlsExchange, SendsInsideTlsExactlyThePlainRequest) {
    const struct {
        const char* path;
        std::string headers;
        std::string body;
    } cases[] = {
        {"/auth/regappid", kPlainHeaders, "{\"authName\":\"vkad\",\"userNum\":5806}\n"},
        {"/manual/api/pa/zones", TokenHeaders("tk-7f3a"), ""},
        {"/manual/api/pa/start_mic", TokenHeaders("tk-7f3a"), "{\"call_station_id\":3}\n"},
        {"/manual/api/pa/stop_mic", TokenHeaders("tk-7f3a"), "{\"call_station_id\":3}\n"},
    };
    const TlsSettings tls = Trusting();
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.path);
        RawTcpServer plain(RawTcpServer::Answer(kShortReply));
        TlsTcpServer secure(ServerWith("server.pem"), kShortReply);
        std::string plainReply;
        std::string secureReply;
        // Starts filled so that the check for an empty text below proves that a successful
        // exchange clears it; an empty start would pass even if HttpRequest never touched it.
        std::string failure = "stale";
        ASSERT_EQ(HttpRequest(plain.BaseUrl() + entry.path, entry.headers, entry.body, plainReply),
                  kHttpReply);
        ASSERT_EQ(HttpRequest(secure.BaseUrl() + entry.path, entry.headers, entry.body, secureReply,
                              nullptr, &tls, &failure),
                  kHttpReply);
        EXPECT_EQ(secureReply, "{}");
        EXPECT_EQ(failure, "");
        // ASSERT rather than EXPECT, because indexing an empty vector below would be undefined. A
        // failure here leaves the whole test, so later cases do not run.
        ASSERT_EQ(plain.Received().size(), 1u);
        ASSERT_EQ(secure.Received().size(), 1u);
        EXPECT_EQ(WithoutPort(secure.Received()[0], secure.Port()),
                  WithoutPort(plain.Received()[0], plain.Port()));
    }
}

// Naming ca.pem as the third file makes the server ask for a client certificate. The last row of
// the refusal table below uses the same server without one and must fail.
TEST(TlsExchange, ClientCertificateIsShownWhenTheServerAsksForOne) {
    TlsTcpServer server(ServerWith("server.pem", "server.key", "ca.pem"), kShortReply);
    TlsSettings tls = Trusting();
    tls.clientCertificate = Pem("client.pem");
    tls.clientKey = Pem("client.key");
    const TlsOutcome outcome = TlsExchange(server.BaseUrl() + "/auth/regappid", tls);
    EXPECT_EQ(outcome.timed.result, kHttpReply);
    EXPECT_EQ(outcome.timed.reply, "{}");
    EXPECT_EQ(server.HandshakeCount(), 1u);
}

// The same server certificate as the first row of the refusal table, which fails there; here
// verifyPeer is the setting that lets it through.
TEST(TlsExchange, WithoutChecksAnUntrustedServerIsReached) {
    TlsTcpServer server(ServerWith("untrusted.pem", "untrusted.key"), kShortReply);
    TlsSettings tls;  // no authority at all
    tls.verifyPeer = false;
    const TlsOutcome outcome = TlsExchange(server.BaseUrl() + "/auth/regappid", tls);
    EXPECT_EQ(outcome.timed.result, kHttpReply);
    EXPECT_EQ(outcome.timed.reply, "{}");
}

// One pair of ends that must not come together. It is enough that one entry of reasons occurs in
// the failure text.
struct RefusedCase {
    const char* name;
    TlsTcpServer::Identity server;
    TlsSettings client;
    // Part of libcurl's words for it. With TLS 1.3 a server refuses a client certificate
    // only after the handshake, and its alert may be lost to a connection that it closed
    // before the request went out: the write then fails instead.
    std::vector<const char*> reasons;
};

TEST(TlsExchange, LinksThatCannotBeTrustedFailAtOnceAndCarryNothing) {
    // No authorities, but verifyPeer is left alone: an empty trust store must refuse the server,
    // not switch the check off.
    TlsSettings trustingNothing;
    TlsSettings wrongAuthority = Trusting("untrusted.pem");
    const RefusedCase cases[] = {
        {"self-signed, not trusted",
         ServerWith("untrusted.pem", "untrusted.key"),
         Trusting(),
         {"SSL certificate problem: self-signed certificate"}},
        {"signed by an authority that is not trusted",
         ServerWith("server.pem"),
         wrongAuthority,
         {"SSL certificate problem: unable to get local issuer certificate"}},
        {"no authority trusted at all",
         ServerWith("server.pem"),
         trustingNothing,
         {"SSL certificate problem: unable to get local issuer certificate"}},
        {"expired",
         ServerWith("expired.pem"),
         Trusting(),
         {"SSL certificate problem: certificate has expired"}},
        {"for another address and name",
         ServerWith("other-name.pem"),
         Trusting(),
         {"no alternative certificate subject name matches target host name '127.0.0.1'"}},
        {"client certificate required, none given",
         ServerWith("server.pem", "server.key", "ca.pem"),
         Trusting(),
         {"alert certificate required", "Send failure: ", "getpeername"}},
    };
    for (const RefusedCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        TlsTcpServer server(entry.server, kShortReply);
        const TlsOutcome outcome = TlsExchange(server.BaseUrl() + "/auth/regappid", entry.client);
        EXPECT_EQ(outcome.timed.result, kHttpConnectFailed);
        EXPECT_NE(outcome.timed.reply.find(kConnectFailed), std::string::npos);
        // The reply carries only the general connect-failed text; libcurl's own words arrive
        // separately in failure, and that is where the reason is looked for.
        EXPECT_TRUE(std::any_of(
            entry.reasons.begin(), entry.reasons.end(),
            [&](const char* reason) { return outcome.failure.find(reason) != std::string::npos; }))
            << outcome.failure;
        // Far below kBoundAtLeast (6900 ms), so a refused link cannot have been waited out like a
        // missing reply.
        EXPECT_LT(outcome.timed.elapsed, milliseconds(2000));
        // The server never read a byte of the request.
        ASSERT_EQ(server.Received().size(), 1u);
        EXPECT_EQ(server.Received()[0], "");
    }
}

// The server's clear text arrives where the client expects a TLS record, so the letters of "HTTP"
// are read as a record header and OpenSSL reports a wrong version. The URL is put together with
// https by hand, since TLS settings with an http URL are turned down before any connect.
TEST(TlsExchange, APlainHttpServerGetsNoRequestInClear) {
    RawTcpServer server(RawTcpServer::AnswerAtOnce(
        "HTTP/1.1 400 Bad Request\r\nContent-Length: 11\r\nConnection: close\r\n\r\nBad Request"));
    const TlsOutcome outcome = TlsExchange("https://" + server.BaseAddress() + "/auth/regappid",
                                           Trusting(), "{\"authName\":\"vkad\"}\n");
    EXPECT_EQ(outcome.timed.result, kHttpConnectFailed);
    EXPECT_NE(outcome.timed.reply.find(kConnectFailed), std::string::npos);
    EXPECT_NE(outcome.failure.find("wrong version number"), std::string::npos) << outcome.failure;
    EXPECT_LT(outcome.timed.elapsed, milliseconds(2000));
    ASSERT_EQ(server.Received().size(), 1u);
    const std::string sent = server.Received()[0];
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0], '\x16');  // a TLS handshake record: the client's hello
    // Method, version, path, header name and a piece of the body: one sample from each part of the
    // request. The search minds case, so the lower-case "http/1.1" that a hello may offer through
    // ALPN is no match.
    for (const char* clear : {"POST", "HTTP/1.1", "/auth/regappid", "Content-Type", "vkad"}) {
        EXPECT_EQ(sent.find(clear), std::string::npos) << clear;
    }
}

// Only BuildTransfer is called and no exchange is run, so nothing has to listen on port 9. The
// upper-case row checks that the scheme is compared without regard to case.
TEST(TlsExchange, TheSchemeMustMatchTheTransport) {
    const TlsSettings tls = Trusting();
    const struct {
        const char* url;
        const TlsSettings* tls;
        bool builds;
    } cases[] = {
        {"http://127.0.0.1:9/auth/regappid", nullptr, true},
        {"https://127.0.0.1:9/auth/regappid", &tls, true},
        {"HTTPS://127.0.0.1:9/auth/regappid", &tls, true},
        {"https://127.0.0.1:9/auth/regappid", nullptr, false},  // no TLS without its settings
        {"http://127.0.0.1:9/auth/regappid", &tls, false},      // no downgrade to plain
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.url);
        HttpExchangeRequest request;
        request.method = HttpMethod::kPost;
        request.url = entry.url;
        request.headerLines = kPlainHeaders;
        request.body = "x";
        request.tls = entry.tls;
        HttpConnection connection;
        EXPECT_EQ(BuildTransfer(request, connection), entry.builds);
    }
}

// The server accepts and then stays silent, so the client waits for the answer to its hello. The
// flag is set 300 ms after the connection is seen. No ExchangeWaker is installed, so the exchange
// has to find the flag by its own polling: with 1000 ms steps that comes to about 1300 ms, inside
// the 2500 ms limit. A stop leaves the failure text empty.
TEST(TlsExchange, StopFlagEndsAHandshakeThatNeverFinishes) {
    RawTcpServer server(RawTcpServer::Silent());
    std::atomic<uint8_t> stop{0};
    std::thread stopper([&] {
        server.WaitForConnections(1, milliseconds(5000));
        std::this_thread::sleep_for(milliseconds(300));
        stop = 1;
    });
    const TlsOutcome outcome =
        TlsExchange("https://" + server.BaseAddress() + "/auth/regappid", Trusting(), "x", &stop);
    stopper.join();
    EXPECT_EQ(outcome.timed.result, kHttpNoReply);
    EXPECT_EQ(outcome.failure, "");
    EXPECT_GE(outcome.timed.elapsed, milliseconds(300));
    EXPECT_LT(outcome.timed.elapsed, milliseconds(2500));
}

// Counts for the whole process, test servers included. The iterator's own descriptor is in the
// count too, but equally in each call, so only differences between two counts mean something.
size_t OpenDescriptors() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

TEST(TlsExchange, LeavesNoDescriptorBehind) {
    TlsTcpServer good(ServerWith("server.pem"), kShortReply);
    TlsTcpServer expired(ServerWith("expired.pem"), kShortReply);
    const TlsSettings tls = Trusting();
    TlsExchange(good.BaseUrl() + "/auth/regappid", tls);  // whatever is made once, is made
    const size_t before = OpenDescriptors();
    // Both ways out are repeated, a reply and a failed handshake. One descriptor lost per exchange
    // on either way would raise the count by 10.
    for (int turn = 0; turn < 10; ++turn) {
        EXPECT_EQ(TlsExchange(good.BaseUrl() + "/auth/regappid", tls).timed.result, kHttpReply);
        EXPECT_EQ(TlsExchange(expired.BaseUrl() + "/auth/regappid", tls).timed.result,
                  kHttpConnectFailed);
    }
    // The servers' threads close their ends on their own time.
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(TlsExchangeBound, AHandshakeThatNeverFinishesEndsAfterSevenToNineSeconds) {
    RawTcpServer server(RawTcpServer::Silent());
    const TlsOutcome outcome =
        TlsExchange("https://" + server.BaseAddress() + "/auth/regappid", Trusting());
    EXPECT_EQ(outcome.timed.result, kHttpNoReply);
    EXPECT_EQ(outcome.timed.reply, "");
    EXPECT_GE(outcome.timed.elapsed, kBoundAtLeast);
    EXPECT_LE(outcome.timed.elapsed, kBoundAtMost);
    // The exchange spends its whole time on one connection; a second try within the bound would
    // make this 2.
    EXPECT_EQ(server.ConnectionCount(), 1u);
}

TEST(TlsExchangeBound, AReplyOverTheCapIsDropped) {
    // One byte over the cap, the smallest body that must be dropped. The caller gets no part of it
    // and no early error: the exchange still lasts to its bound and ends as one without a reply.
    const std::string body(kMaxReplyBodyBytes + 1, 'a');
    TlsTcpServer server(
        ServerWith("server.pem"),
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    const TlsOutcome outcome =
        TlsExchange(server.BaseUrl() + "/manual/api/pa/zones", Trusting(), "");
    EXPECT_EQ(outcome.timed.result, kHttpNoReply);
    EXPECT_EQ(outcome.timed.reply, "");
    EXPECT_GE(outcome.timed.elapsed, kBoundAtLeast);
    EXPECT_LE(outcome.timed.elapsed, kBoundAtMost);
}

// A reply many times larger than what one turn of the engine reads over TLS arrives whole, and
// soon: each turn that used its share reads on at the next.
TEST(TlsExchangeBudget, AReplyLargerThanOneTurnsReadArrivesWhole) {
    // Grows by 7 characters a step from 1, so it stops at 409606, the first such length not below
    // 409600. The last comma then becomes the closing bracket, which keeps the body valid JSON.
    std::string body = "[";
    while (body.size() < 400 * 1024) body += "\"zone\",";
    body.back() = ']';
    TlsTcpServer secure(
        ServerWith("server.pem"),
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    const TlsOutcome outcome =
        TlsExchange(secure.BaseUrl() + "/manual/api/pa/zones", Trusting(), "");
    EXPECT_EQ(outcome.timed.result, kHttpReply) << outcome.failure;
    EXPECT_EQ(outcome.timed.reply, body);
    // Bytes already held inside the TLS library raise no new socket event, so a turn that stopped
    // at its share and then waited for one would stall. This limit would show such a stall.
    EXPECT_LT(outcome.timed.elapsed, milliseconds(3000));
}
}  // namespace
