// The product over TLS through its real processes: pa-sim serving HTTPS, and fephost with the
// plug-in configured for it, on loopback. Certificates are made at test time.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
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

class TlsSessionTest : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/pa-tls-session-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        workDir_ = pattern;
    }

    void TearDown() override {
        if (host_) host_->Quit(milliseconds(3000));
        if (sim_) sim_->Quit();
        ExpectNoGrantInClear();
        std::filesystem::remove_all(workDir_);
    }

    void StartSim(const std::vector<std::string>& options) {
        std::vector<std::string> all{"--timestamps", "none"};
        all.insert(all.end(), options.begin(), options.end());
        sim_ = std::make_unique<SimProcess>(all, workDir_);
    }

    void StartHost(const std::string& transport) {
        host_ = std::make_unique<HostProcess>(std::vector<std::string>{}, sim_->Address(), workDir_,
                                              "[Transport]\n" + transport);
    }

    bool HostLine(const std::regex& pattern, std::size_t& cursor, milliseconds limit = kSoon) {
        const std::optional<std::size_t> found =
            host_->process().WaitForLine(pattern, cursor, limit);
        if (!found) return false;
        cursor = *found + 1;
        return true;
    }

    std::size_t HostCount(const std::string& text) const {
        return host_->process().Matching(LineWith(text)).size();
    }

    std::string Transcript() const {
        std::string text;
        for (const auto& [name, process] :
             {std::make_pair("host", host_ ? &host_->process() : nullptr),
              std::make_pair("sim", sim_ ? &sim_->process() : nullptr)}) {
            if (process == nullptr) continue;
            for (const std::string& line : process->OutputLines()) {
                text += std::string(name) + "| " + line + "\n";
            }
            for (const std::string& line : process->ErrorLines()) {
                text += std::string(name) + " stderr| " + line + "\n";
            }
        }
        return text;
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

    std::string workDir_;
    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<HostProcess> host_;

  private:
    void ExpectNoGrantInClear() {
        if (!sim_) return;
        for (WatchedProcess* process : {&sim_->process(), host_ ? &host_->process() : nullptr}) {
            if (process == nullptr) continue;
            for (const auto& lines : {process->OutputLines(), process->ErrorLines()}) {
                for (const std::string& line : lines) {
                    for (const std::string& grant : sim_->Grants()) {
                        EXPECT_EQ(line.find(grant), std::string::npos) << "in clear: " << line;
                    }
                    EXPECT_EQ(line.find("PRIVATE KEY"), std::string::npos) << line;
                }
            }
        }
    }
};

TEST_F(TlsSessionTest, LogsInPollsAndCommandsTheMicrophoneOverMutualTls) {
    StartSim({"--tls-cert", Cert("server.pem"), "--tls-key", Cert("server.key"), "--tls-client-ca",
              Cert("ca.pem")});
    StartHost("scheme=https\nca_file=" + Cert("ca.pem") + "\nclient_cert=" + Cert("client.pem") +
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
    StartHost("scheme=https\nca_file=" + Cert("ca.pem") + "\n");
    // With TLS 1.3 the server's alert may be lost to the connection it closes at once, and
    // the request's write fails instead.
    ExpectRefused({"alert certificate required", "Send failure: ", "getpeername"});
}

TEST_F(TlsSessionTest, AServerThatSpeaksPlainHttpGetsNoRequest) {
    StartSim({});
    StartHost("scheme=https\nca_file=" + Cert("ca.pem") + "\n");
    ExpectRefused({"SSL"});
}

TEST_F(TlsSessionTest, AnUntrustedServerIsRefused) {
    StartSim({"--tls-cert", Cert("untrusted.pem"), "--tls-key", Cert("untrusted.key")});
    StartHost("scheme=https\nca_file=" + Cert("ca.pem") + "\n");
    ExpectRefused({"SSL certificate problem: self-signed certificate"});
}

}  // namespace
