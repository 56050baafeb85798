// The section "Transport" of the ini file, read by Init, and the log of TLS failures.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pa/http_request.h"
#include "protocol/pa_protocol_testing.h"
#include "protocol/tls_failure_log.h"
#include "runtime/transfer_engine.h"
#include "tests/protocol/protocol_test_host.h"
#include "tests/support/raw_tcp_server.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tls_tcp_server.h"

namespace {

// Checks how the settings of the "Transport" section become an object's URL, TLS settings and log
// lines, and how failures of TLS exchanges are logged. ReadWith writes an ini file and has a fresh
// object read it without Init, so no service threads are involved; the tests then look at the
// object's state and at the host's log through Texts. Tests that need real exchanges start local
// TLS servers, hold a TransferEngineUse and go through ExchangeNotingTlsFailure. Servers answer
// with this two-byte body, which is enough for an exchange to count as a reply.
constexpr char kShortReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";

// A file that cannot be opened gives an empty text and no error, so a comparison with it fails at
// the caller.
std::string FileText(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string Cert(const std::string& name) {
    return Certificates().File(name);
}

// An exchange of `protocol` for `url` as its server call makes one: over the object's
// transport, with its TLS failure noted and logged once per spell.
int ExchangeNotingTlsFailure(CPaProtocol& protocol, const std::string& url,
                             const std::string& headers, const std::string& body,
                             std::string& reply, const std::atomic<uint8_t>* stop) {
    // The settings are used in place, not copied, so `protocol` has to outlive the call.
    const TransportSettings& transport = ProtocolTesting::State(protocol).transport;
    std::string reason;
    // An object on plain http passes a null TLS pointer, even when the URL says https;
    // APlainObjectLogsNothingNew relies on that.
    const int result = HttpRequest(url, headers, body, reply, stop,
                                   transport.https ? &transport.tls : nullptr, &reason);
    // Called after each exchange, good ones included: it is given the reason and not the result,
    // so this call is also how the end of a spell of failures gets noticed. It returns the text to
    // log, or an empty one when there is nothing new to say.
    const std::string failure = NoteTlsFailure(protocol, reason);
    if (!failure.empty()) LogTlsFailure(protocol, failure);
    return result;
}

class TransportTest : public ::testing::Test {
  protected:
    // Reads an ini file of a LoginInfo section and `transport` into a fresh object of RTU 9.
    CPaProtocol& ReadWith(const std::string& transport) {
        // The section's text comes last in the file, so `transport` may be empty or hold several
        // complete lines. Each call writes under the same root; objects made earlier keep what
        // they have already read.
        WriteIniFile(root.path(),
                     "[LoginInfo]\nserver_urls = 127.0.0.1:9443\n[Transport]\n" + transport);
        setenv("FEPROOT", root.path().c_str(), 1);
        // A deque leaves references to its elements valid when it grows at the end, so tests may
        // keep an earlier object, or a reference into its state, across further calls.
        objects.emplace_back();
        CPaProtocol& protocol = objects.back();
        // Set by hand because Init does not run here; the expected log lines begin with this RTU's
        // number, "RTU[9]".
        ProtocolTesting::State(protocol).rtu = &rtu;
        protocol.ReadIni();
        return protocol;
    }

    // The lines from the `from`th on.
    std::vector<std::string> Texts(size_t from = 0) {
        std::vector<std::string> texts;
        const std::vector<LogLine> lines = host.Lines();
        for (size_t i = from; i < lines.size(); ++i) {
            const LogLine& line = lines[i];
            // Each call also checks the level of the lines it returns, so a test that reads the
            // log this way needs no level check of its own.
            EXPECT_EQ(line.level, 4u) << line.text;
            texts.push_back(line.text);
        }
        return texts;
    }

    // The order of these members matters: `rtu` is made from `host`, and `objects`, declared last,
    // is destroyed first, while the RTU its objects point to and the host still exist.
    ProtocolTestHost host;
    CountingRtu& rtu = host.AddRtu(9);
    TemporaryDirectory root;
    std::deque<CPaProtocol> objects;
};

TEST_F(TransportTest, WithoutTheSectionOrWithHttpNothingChanges) {
    // A missing scheme, an empty one and "HTTP" in capitals all mean http, and none of them is
    // worth a log line.
    for (const char* transport : {"", "scheme = http\n", "scheme = HTTP\n", "scheme =\n"}) {
        SCOPED_TRACE(transport);
        CPaProtocol& protocol = ReadWith(transport);
        EXPECT_EQ(ProtocolTesting::State(protocol).serverUrl, "http://127.0.0.1:9443");
        EXPECT_FALSE(ProtocolTesting::State(protocol).transport.https);
        EXPECT_FALSE(ProtocolTesting::State(protocol).transport.tls.authorities);
    }
    EXPECT_TRUE(Texts().empty());
}

TEST_F(TransportTest, HttpsWithAnAuthorityAndAClientCertificate) {
    CPaProtocol& protocol = ReadWith("scheme = https\nca_file = " + Cert("ca.pem") +
                                     "\nclient_cert = " + Cert("client.pem") +
                                     "\nclient_key = " + Cert("client.key") + "\n");
    EXPECT_EQ(ProtocolTesting::State(protocol).serverUrl, "https://127.0.0.1:9443");
    // Stays valid across the second ReadWith below, which the comparison of pointers at the end
    // needs.
    const TlsSettings& tls = ProtocolTesting::State(protocol).transport.tls;
    EXPECT_TRUE(ProtocolTesting::State(protocol).transport.https);
    EXPECT_TRUE(tls.verifyPeer);
    // Asserted, because the lines below dereference all three.
    ASSERT_TRUE(tls.authorities && tls.clientCertificate && tls.clientKey);
    EXPECT_EQ(tls.authorities->CertificateCount(), 1u);
    EXPECT_EQ(*tls.clientCertificate, FileText(Cert("client.pem")));
    EXPECT_EQ(*tls.clientKey, FileText(Cert("client.key")));
    EXPECT_TRUE(Texts().empty());

    // A second object holds the same texts, not copies of them.
    CPaProtocol& other = ReadWith("scheme = https\nca_file = " + Cert("ca.pem") + "\n");
    // Compares addresses, not contents: a second parse of the same ca.pem would give equal
    // certificates at another address and fail here.
    EXPECT_EQ(ProtocolTesting::State(other).transport.tls.authorities.get(), tls.authorities.get());
}

TEST_F(TransportTest, HttpsWithoutAnAuthorityTrustsTheSystemStore) {
    CPaProtocol& protocol = ReadWith("scheme = https\n");
    ASSERT_TRUE(ProtocolTesting::State(protocol).transport.tls.authorities)
        << testing::PrintToString(Texts());
    // Needs a machine with a system certificate store. A real store holds far more than 10
    // certificates, while the test's own ca.pem holds one, so the bound tells the two apart
    // without fixing a number.
    EXPECT_GT(ProtocolTesting::State(protocol).transport.tls.authorities->CertificateCount(), 10u);
    EXPECT_TRUE(Texts().empty());
}

TEST_F(TransportTest, WhatASiteShouldKnowIsLoggedAtInit) {
    const std::string missing = root.path() + "/no-such.pem";
    // Has the PEM markers but no valid content, so it gets as far as "no certificate in it
    // parses"; a key file given as ca_file stops earlier, at "holds no PEM certificate".
    const std::string garbled = root.path() + "/garbled.pem";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // any object reads it.
    std::ofstream(garbled) << "-----BEGIN CERTIFICATE-----\nnot base64 at all\n"
                              "-----END CERTIFICATE-----\n";
    // Each case expects the resulting settings and exactly one log line. An unusable ca_file
    // leaves https and the peer check on, with no return to http or to the system store. None of
    // the cases ends with a client certificate: half of a pair, or a key that cannot be used,
    // drops the certificate as well.
    const struct {
        std::string transport;
        bool https;
        bool verifyPeer;
        bool clientCertificate;
        std::string line;
    } cases[] = {
        {"scheme = ftp\n", false, true, false,
         "RTU[9] Transport scheme \"ftp\" is neither http nor https, http used"},
        {"scheme = https\nverify_peer = 0\n", true, false, false,
         "RTU[9] Transport verify_peer=0: the PA server's certificate and name are not checked, "
         "so the link is encrypted but not authenticated"},
        {"scheme = https\nca_file = " + Cert("ca.pem") + "\nverify_peer = yes\n", true, true, false,
         "RTU[9] Transport verify_peer \"yes\" is neither 0 nor 1, the checks stay on"},
        {"scheme = https\nca_file = " + Cert("ca.pem") + "\nclient_cert = " + Cert("client.pem") +
             "\n",
         true, true, false,
         "RTU[9] Transport client_cert is given without client_key: requests go out without a "
         "client certificate"},
        {"scheme = https\nca_file = " + Cert("ca.pem") + "\nclient_key = " + Cert("client.key") +
             "\n",
         true, true, false,
         "RTU[9] Transport client_key is given without client_cert: requests go out without a "
         "client certificate"},
        {"scheme = https\nca_file = " + missing + "\n", true, true, false,
         "RTU[9] Transport ca_file \"" + missing +
             "\" cannot be used (No such file or directory): no PA server is trusted"},
        {"scheme = https\nca_file = " + Cert("client.key") + "\n", true, true, false,
         "RTU[9] Transport ca_file \"" + Cert("client.key") +
             "\" cannot be used (holds no PEM certificate): no PA server is trusted"},
        {"scheme = https\nca_file = " + garbled + "\n", true, true, false,
         "RTU[9] Transport ca_file \"" + garbled +
             "\" cannot be used (no certificate in it parses): no PA server is trusted"},
        {"scheme = https\nca_file = " + root.path() + "\n", true, true, false,
         "RTU[9] Transport ca_file \"" + root.path() +
             "\" cannot be used (not a regular file): no PA server is trusted"},
        {"scheme = https\nca_file = " + Cert("ca.pem") + "\nclient_cert = " + Cert("client.pem") +
             "\nclient_key = " + Cert("client-encrypted.key") + "\n",
         true, true, false,
         "RTU[9] Transport client_key \"" + Cert("client-encrypted.key") +
             "\" cannot be used (is encrypted, and a pass phrase is not supported): requests go "
             "out without a client certificate"},
        {"scheme = http\nca_file = " + Cert("ca.pem") + "\n", false, true, false,
         "RTU[9] Transport scheme is http: ca_file, client_cert, client_key and verify_peer have "
         "no effect"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.transport);
        // The log grows over all the cases, so the count before reading marks where this case's
        // lines begin.
        const size_t before = host.Lines().size();
        CPaProtocol& protocol = ReadWith(entry.transport);
        EXPECT_EQ(ProtocolTesting::State(protocol).transport.https, entry.https);
        EXPECT_EQ(ProtocolTesting::State(protocol).serverUrl,
                  entry.https ? "https://127.0.0.1:9443" : "http://127.0.0.1:9443");
        EXPECT_EQ(ProtocolTesting::State(protocol).transport.tls.verifyPeer, entry.verifyPeer);
        EXPECT_EQ(
            static_cast<bool>(ProtocolTesting::State(protocol).transport.tls.clientCertificate),
            entry.clientCertificate);
        EXPECT_EQ(Texts(before), std::vector<std::string>{entry.line});
    }
    // Goes over the lines of all the cases once more: they may name a key file by its path but
    // must not quote its contents, not even where a key file was given as ca_file.
    for (const std::string& text : Texts()) {
        EXPECT_EQ(text.find("PRIVATE KEY"), std::string::npos);
        EXPECT_EQ(text.find("test-only"), std::string::npos);  // the key's pass phrase
    }
}

// Each turn reads the file into a new object, and the count must rise by one each time. This
// warning is therefore not held back after its first appearance in the process, unlike the
// findings of the settings lint.
TEST_F(TransportTest, TurningTheChecksOffIsLoggedAtEveryInit) {
    for (int init = 1; init <= 3; ++init) {
        ReadWith("scheme = https\nverify_peer = 0\n");
        EXPECT_EQ(Texts().size(), static_cast<size_t>(init));
    }
}

// Exchanges of one object, each to the server it names.
class TlsFailureLog : public TransportTest {
  protected:
    // The path and body are the same for each exchange, so the server is the one thing that
    // differs between calls.
    int Exchange(const std::string& baseUrl) {
        std::string reply;
        return ExchangeNotingTlsFailure(*protocol, baseUrl + "/auth/regappid", "", "x", reply,
                                        nullptr);
    }
    std::vector<std::string> FailureLines() {
        std::vector<std::string> failures;
        for (const std::string& text : Texts()) {
            if (text.rfind("RTU[9] TLS link to the PA server failed: ", 0) == 0) {
                // 41 is the length of the prefix matched above, so what is left is the bare
                // reason. The two have to change together.
                failures.push_back(text.substr(41));
            }
        }
        return failures;
    }
    // Runs once the base fixture's members exist, as ReadWith needs them. The pointer stays good
    // when a test reads a further object, because the deque does not move its elements.
    CPaProtocol* protocol = &ReadWith("scheme = https\nca_file = " + Cert("ca.pem") + "\n");
    // The object is read by hand, without the Init that would take a use of an engine; the
    // exchanges go to whichever engine runs.
    const TransferEngineUse engineUse;
};

// Uses one object against three servers, since the memory of reasons already logged belongs to the
// object and not to the address it calls.
TEST_F(TlsFailureLog, EachReasonOnceWhileTheFailuresLast) {
    TlsTcpServer untrusted({Cert("untrusted.pem"), Cert("untrusted.key"), ""}, kShortReply);
    TlsTcpServer expired({Cert("expired.pem"), Cert("server.key"), ""}, kShortReply);
    TlsTcpServer good({Cert("server.pem"), Cert("server.key"), ""}, kShortReply);
    const std::string selfSigned = "SSL certificate problem: self-signed certificate";
    const std::string hasExpired = "SSL certificate problem: certificate has expired";

    // Five failures for the same reason must leave one line.
    for (int turn = 0; turn < 5; ++turn)
        EXPECT_EQ(Exchange(untrusted.BaseUrl()), kHttpConnectFailed);
    EXPECT_EQ(FailureLines(), std::vector<std::string>{selfSigned});
    // A new reason within the same spell is logged at once, but going back to the first one is
    // not. Remembering just the latest reason would log untrusted, expired, untrusted, expired:
    // four lines in place of the two expected below.
    EXPECT_EQ(Exchange(expired.BaseUrl()), kHttpConnectFailed);
    EXPECT_EQ(Exchange(untrusted.BaseUrl()), kHttpConnectFailed);  // seen in this spell
    EXPECT_EQ(Exchange(expired.BaseUrl()), kHttpConnectFailed);
    EXPECT_EQ(FailureLines(), (std::vector<std::string>{selfSigned, hasExpired}));

    // A link that works ends the spell: the same failure is logged again afterwards.
    EXPECT_EQ(Exchange(good.BaseUrl()), kHttpReply);
    // The third line repeats the first reason, which shows that the good exchange cleared what had
    // been remembered.
    EXPECT_EQ(Exchange(untrusted.BaseUrl()), kHttpConnectFailed);
    EXPECT_EQ(FailureLines(), (std::vector<std::string>{selfSigned, hasExpired, selfSigned}));
    EXPECT_EQ(host.ReportCount(), 0u);  // the callers report; the exchange itself does not
}

TEST_F(TlsFailureLog, APlainObjectLogsNothingNew) {
    CPaProtocol& plain = ReadWith("");
    TlsTcpServer untrusted({Cert("untrusted.pem"), Cert("untrusted.key"), ""}, kShortReply);
    std::string reply;
    // An "https" URL on a plain object starts no transfer: only the stop flag ends it early.
    const std::atomic<uint8_t> stop{1};
    // The result is "no reply" and not a failed connection, and no reason is noted, so the log
    // stays empty. The server's connection count below confirms that nothing was sent.
    EXPECT_EQ(ExchangeNotingTlsFailure(plain, untrusted.BaseUrl() + "/auth/regappid", "", "x",
                                       reply, &stop),
              kHttpNoReply);
    EXPECT_TRUE(Texts().empty());
    EXPECT_EQ(untrusted.ConnectionCount(), 0u);
}

TEST_F(TransportTest, NoCertificateOrKeyFileIsReadAfterInit) {
    // Copies that are gone once Init has read them.
    const std::string copies = root.path() + "/certs";
    std::filesystem::create_directories(copies);
    // Covers all three files that the section can name, so a later read of any of them would find
    // it missing.
    for (const char* name : {"ca.pem", "client.pem", "client.key"}) {
        std::filesystem::copy_file(Cert(name), copies + "/" + name);
    }
    CPaProtocol& protocol =
        ReadWith("scheme = https\nca_file = " + copies + "/ca.pem\nclient_cert = " + copies +
                 "/client.pem\nclient_key = " + copies + "/client.key\n");
    // Must come after ReadWith and before the first exchange: from here on the object has just the
    // texts it holds in memory.
    std::filesystem::remove_all(copies);

    TlsTcpServer server({Cert("server.pem"), Cert("server.key"), Cert("ca.pem")}, kShortReply);
    const TransferEngineUse engineUse;  // the object had no Init to take it
    for (int turn = 0; turn < 3; ++turn) {
        std::string reply;
        EXPECT_EQ(ExchangeNotingTlsFailure(protocol, server.BaseUrl() + "/auth/regappid", "", "x",
                                           reply, nullptr),
                  kHttpReply);
        EXPECT_EQ(reply, "{}");
    }
    // Three exchanges made three handshakes, so the certificate texts were put to use anew in each
    // turn and not just in the first.
    EXPECT_EQ(server.HandshakeCount(), 3u);
    EXPECT_TRUE(Texts().empty());
}

}  // namespace
