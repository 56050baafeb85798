// fephost --check with the real plug-in against the real simulator (plain and TLS), and
// against a port that refuses: the exit status, the line that names the cause, what the
// check shows of the site's file, and that it never speaks on the PA system.

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/session.h"
#include "tests/support/refusing_address.h"
#include "tests/support/test_certificates.h"

namespace {

using std::chrono::milliseconds;

// The check's own bound is about 40 s; the margin is for a loaded machine.
const milliseconds kCheckLimit(90000);

struct CheckCase {
    const char* name;
    std::vector<std::string> simOptions;  // certificate names in {cert:NAME} form
    std::string transport;                // section "Transport" of the site's file, if any
    int exitStatus;
    std::string causeLine;  // a line that must stand in the check's output, literally
};

// Keeps the test names short in ctest's listing.
void PrintTo(const CheckCase& c, std::ostream* out) {
    *out << c.name;
}

std::string WithCertificates(std::string text) {
    for (std::size_t at = text.find("{cert:"); at != std::string::npos; at = text.find("{cert:")) {
        const std::size_t end = text.find('}', at);
        text.replace(at, end + 1 - at, Certificates().File(text.substr(at + 6, end - at - 6)));
    }
    return text;
}

// Writes the site's file for `server`: the server alone, so that the check shows every other
// login setting as its default.
void WriteSiteFile(const std::string& root, const std::string& server,
                   const std::string& transport = "") {
    WriteIniFile(root, "[LoginInfo]\nserver_urls = " + server + "\n" +
                           (transport.empty() ? "" : "[Transport]\n" + WithCertificates(transport)));
}

// Runs the check to its end: how it ended, and the check itself for its lines.
std::unique_ptr<ChildProcess> RunCheck(const std::string& root, std::optional<ChildEnd>& end) {
    std::unique_ptr<ChildProcess> check = StartFephost(root, {"--check", PA_PLUGIN_PATH});
    end = check->WaitForEnd(kCheckLimit);
    return check;
}

class SiteCheckTest : public testing::TestWithParam<CheckCase> {
  protected:
    TemporaryDirectory workDir_;
};

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

bool Holds(const std::vector<std::string>& lines, const std::string& wanted) {
    for (const std::string& line : lines) {
        if (line.compare(0, wanted.size(), wanted) == 0) return true;
    }
    return false;
}

TEST_P(SiteCheckTest, ExitStatusAndTheLineThatNamesTheCause) {
    const CheckCase& c = GetParam();
    std::vector<std::string> simOptions{"--timestamps", "none"};
    for (const std::string& option : c.simOptions) simOptions.push_back(WithCertificates(option));
    SimProcess sim(simOptions, workDir_.path());
    WriteSiteFile(workDir_.path(), sim.Address(), c.transport);

    std::optional<ChildEnd> end;
    const std::unique_ptr<ChildProcess> check = RunCheck(workDir_.path(), end);
    const std::vector<std::string> lines = check->OutputLines();
    const std::string transcript = Joined(lines);
    ASSERT_EQ(end, ExitedWith(c.exitStatus)) << transcript;
    EXPECT_TRUE(Holds(lines, c.causeLine)) << "wanted a line starting \"" << c.causeLine
                                           << "\" in:\n" << transcript;
    // What it read, and from where.
    EXPECT_TRUE(Holds(lines, "configuration: " + workDir_.path() + "/cfg/Pa4line.ini read"))
        << transcript;
    EXPECT_TRUE(Holds(lines, "setting LoginInfo.server_urls = \"" + sim.Address() + "\" (file)"))
        << transcript;
    EXPECT_TRUE(Holds(lines, "setting LoginInfo.authName = \"vkad\" (default)")) << transcript;
    EXPECT_TRUE(Holds(lines, std::string("result: ") + (c.exitStatus == 0 ? "ok" : "FAILED")))
        << transcript;
    // Nothing secret, and nothing said on the PA system.
    ExpectNoSecretInClear(sim, {check.get()});
    ASSERT_EQ(sim.Quit(), ExitedWith(0));
    for (const std::string& line : sim.process().OutputLines()) {
        EXPECT_EQ(line.find("_mic"), std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    AgainstTheSimulator, SiteCheckTest,
    testing::Values(
        CheckCase{"Answering", {}, "", 0, "zones: ok 16 entries"},
        CheckCase{"RefusingTheLogin",
                  {"--auth-name", "other"},
                  "",
                  1,
                  "registration: FAILED refused by the PA server: code 403, message \"authName "
                  "is not known\""},
        // Every token refused where it is used, as a server that revoked them does.
        CheckCase{"RefusingTheToken",
                  {"--fault", "call_stations=refuse=401"},
                  "",
                  1,
                  "call_stations: FAILED the PA server answered, but its reply held no list"},
        CheckCase{"Tls",
                  {"--tls-cert", "{cert:server.pem}", "--tls-key", "{cert:server.key}"},
                  "scheme = https\nca_file = {cert:ca.pem}\n",
                  0,
                  "tls: ok handshake done, certificate \"CN = pa4line-test-server\" issued by "
                  "\"CN = pa4line-test-ca\""},
        CheckCase{"TlsCertificateFromAnotherAuthority",
                  {"--tls-cert", "{cert:untrusted.pem}", "--tls-key", "{cert:untrusted.key}"},
                  "scheme = https\nca_file = {cert:ca.pem}\n",
                  1,
                  "tls: FAILED SSL certificate problem: "}),
    [](const testing::TestParamInfo<CheckCase>& param) { return param.param.name; });

TEST(SiteCheckRefusedTest, NamesTheRefusedConnection) {
    const TemporaryDirectory workDir;
    const RefusingAddress refusing;
    WriteSiteFile(workDir.path(), refusing.BaseAddress());
    const std::string port = refusing.BaseAddress().substr(refusing.BaseAddress().find(':') + 1);

    const auto started = std::chrono::steady_clock::now();
    std::optional<ChildEnd> end;
    const std::unique_ptr<ChildProcess> check = RunCheck(workDir.path(), end);
    const std::vector<std::string> lines = check->OutputLines();
    ASSERT_EQ(end, ExitedWith(1)) << Joined(lines);
    EXPECT_TRUE(Holds(lines, "tcp: FAILED 127.0.0.1 port " + port + ": Connection refused"))
        << Joined(lines);
    EXPECT_TRUE(Holds(lines, "registration: FAILED no reply")) << Joined(lines);
    // A refusal is known at once; the margin is for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

}  // namespace
