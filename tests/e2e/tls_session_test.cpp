// The product over TLS through its real processes: pa-sim serving HTTPS, and fephost with the
// plug-in configured for it, on loopback. Certificates are made at test time.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/session.h"
#include "tests/support/test_certificates.h"

namespace {

using std::chrono::milliseconds;

const milliseconds kSoon(8000);
constexpr char kTlsFailure[] = "log rtu=1 level=4 RTU[1] TLS link to the PA server failed: ";

std::string Cert(const std::string& name) {
    return Certificates().File(name);
}

class TlsSessionTest : public SessionTest {
  protected:
    TlsSessionTest() : SessionTest(kSoon) {}

    void StartTlsHost(const std::string& transport) { StartHost({}, "[Transport]\n" + transport); }

    std::size_t HostCount(const std::string& text) const {
        return host_->process().Matching(LineWith(text)).size();
    }

    // A refused link: the line with the reason once, the link reported down, and not one
    // request on the simulator's side.
    void ExpectRefused(const std::vector<std::string>& reasons) {
        std::size_t host = 0;
        ASSERT_TRUE(HostLine(LineWith(kTlsFailure), host)) << Transcript();
        ASSERT_TRUE(HostLine(LineIs("report rtu=1 kind=1 value=0"), host)) << Transcript();
        // Registration is tried again every 100 ms turn: a second or so of failures.
        std::this_thread::sleep_for(milliseconds(1500));
        // One line for each reason: a server may refuse in more than one way (an alert, or a
        // connection closed before the request went out, found in one of several ways), but
        // never the same line twice.
        const std::vector<std::string> failures = host_->process().Matching(LineWith(kTlsFailure));
        const std::set<std::string> distinct(failures.begin(), failures.end());
        EXPECT_EQ(distinct.size(), failures.size()) << Transcript();
        EXPECT_LE(failures.size(), 4u) << Transcript();
        std::size_t withReason = 0;
        for (const std::string& reason : reasons) withReason += HostCount(reason);
        EXPECT_GE(withReason, 1u) << Transcript();
        EXPECT_EQ(HostCount("report rtu=1 kind=1 value=1"), 0u);
        EXPECT_GE(HostCount("report rtu=1 kind=1 value=0"), 3u);
        EXPECT_TRUE(sim_->process().Matching(LineWith("/auth/")).empty()) << Transcript();
    }
};

TEST_F(TlsSessionTest, LogsInPollsAndCommandsTheMicrophoneOverMutualTls) {
    StartSim({"--tls-cert", Cert("server.pem"), "--tls-key", Cert("server.key"), "--tls-client-ca",
              Cert("ca.pem")});
    StartTlsHost("scheme=https\nca_file=" + Cert("ca.pem") + "\nclient_cert=" + Cert("client.pem") +
                 "\nclient_key=" + Cert("client.key") + "\n");
    std::size_t host = 0;
    ASSERT_TRUE(HostLine(LineIs("report rtu=1 kind=1 value=1"), host)) << Transcript();
    ASSERT_TRUE(HostLine(LineWith("success_tokenid"), host)) << Transcript();
    ASSERT_TRUE(HostLine(LineIs("log rtu=1 level=1 Num of call_stations is 8"), host));
    ASSERT_TRUE(HostLine(LineIs("log rtu=1 level=1 Num of subsystems is 4"), host));
    ASSERT_TRUE(HostLine(LineIs("log rtu=1 level=1 Num of zones id 16"), host)) << Transcript();
    host_->Command("start 1 1,4 0,1");
    ASSERT_TRUE(HostLine(LineIs("report rtu=1 kind=2 value=1"), host)) << Transcript();
    EXPECT_EQ(HostCount("level=4"), 0u) << Transcript();
    EXPECT_EQ(HostCount("kind=1 value=0"), 0u) << Transcript();
    // The simulator writes a request's line as it answers, so it may come after the host's.
    EXPECT_TRUE(sim_->process().WaitForLine(LineWith("POST /manual/api/pa/start_mic "), 0, kSoon));
    EXPECT_EQ(sim_->process().Matching(LineWith("POST /manual/api/pa/start_mic ")).size(), 1u);
}

TEST_F(TlsSessionTest, AMissingClientCertificateIsRefused) {
    StartSim({"--tls-cert", Cert("server.pem"), "--tls-key", Cert("server.key"), "--tls-client-ca",
              Cert("ca.pem")});
    StartTlsHost("scheme=https\nca_file=" + Cert("ca.pem") + "\n");
    // With TLS 1.3 the server's alert may be lost to the connection it closes at once, and
    // the request's write fails instead.
    ExpectRefused({"alert certificate required", "Send failure: ", "getpeername"});
}

TEST_F(TlsSessionTest, AServerThatSpeaksPlainHttpGetsNoRequest) {
    StartSim({});
    StartTlsHost("scheme=https\nca_file=" + Cert("ca.pem") + "\n");
    ExpectRefused({"SSL"});
}

TEST_F(TlsSessionTest, AnUntrustedServerIsRefused) {
    StartSim({"--tls-cert", Cert("untrusted.pem"), "--tls-key", Cert("untrusted.key")});
    StartTlsHost("scheme=https\nca_file=" + Cert("ca.pem") + "\n");
    ExpectRefused({"SSL certificate problem: self-signed certificate"});
}

}  // namespace
