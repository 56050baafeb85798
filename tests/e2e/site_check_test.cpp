// fephost --check with the real plug-in against the real simulator (plain and TLS), and
// against a port that refuses: the exit status, the line that names the cause, what the
// check shows of the site's file, and that it never speaks on the PA system. And a site whose
// file cannot be read, or holds lines that are never read.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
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
    WriteIniFile(root,
                 "[LoginInfo]\nserver_urls = " + server + "\n" +
                     (transport.empty() ? "" : "[Transport]\n" + WithCertificates(transport)));
}

// Runs the check to its end: how it ended, and the check itself for its lines. A root of
// nullopt leaves FEPROOT unset.
std::unique_ptr<ChildProcess> RunCheck(const std::optional<std::string>& root,
                                       std::optional<ChildEnd>& end) {
    std::unique_ptr<ChildProcess> check = std::make_unique<ChildProcess>(
        std::vector<std::string>{FEPHOST_PATH, "--check", PA_PLUGIN_PATH},
        EnvironmentChanges{{"FEPROOT", root}});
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
    EXPECT_TRUE(Holds(lines, c.causeLine))
        << "wanted a line starting \"" << c.causeLine << "\" in:\n"
        << transcript;
    // What it read, and from where.
    EXPECT_TRUE(Holds(lines, "configuration: ok " + workDir_.path() + "/cfg/Pa4line.ini (FEPROOT=" +
                                 workDir_.path() + " followed by /cfg/Pa4line.ini) read"))
        << transcript;
    EXPECT_TRUE(Holds(lines, "  setting LoginInfo.server_urls = \"" + sim.Address() + "\" (file)"))
        << transcript;
    EXPECT_TRUE(Holds(lines, "  setting LoginInfo.authName = \"vkad\" (default)")) << transcript;
    EXPECT_TRUE(Holds(lines, "pacing: off (Service retry_backoff_max = \"0\")")) << transcript;
    // The result names the first failed step with its cause, in the same words.
    if (c.exitStatus == 0) {
        EXPECT_TRUE(Holds(lines, "result: ok")) << transcript;
    } else {
        const std::string step = c.causeLine.substr(0, c.causeLine.find(": FAILED "));
        const std::string cause = c.causeLine.substr(step.size() + 9);
        EXPECT_TRUE(Holds(lines, "result: FAILED at " + step + ": " + cause)) << transcript;
    }
    // The plug-in's own lines stand under a step, never in its place.
    for (const std::string& line : lines) {
        EXPECT_FALSE(line.rfind("plug-in: ", 0) == 0 && line.rfind("plug-in: ok ", 0) != 0) << line;
    }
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
                  6,
                  "registration: FAILED refused by the PA server: code 403, message \"authName "
                  "is not known\""},
        // Every token refused where it is used, as a server that revoked them does.
        CheckCase{"RefusingTheToken",
                  {"--fault", "call_stations=refuse=401"},
                  "",
                  6,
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
                  5,
                  "tls: FAILED SSL certificate problem: "},
        // Said as such, not as a handshake that worked and an HTTP step that failed.
        CheckCase{"TlsClientCertificateRequiredAndMissing",
                  {"--tls-cert", "{cert:server.pem}", "--tls-key", "{cert:server.key}",
                   "--tls-client-ca", "{cert:ca.pem}"},
                  "scheme = https\nca_file = {cert:ca.pem}\n",
                  5,
                  "tls: FAILED the PA server requires a client certificate, and none is "
                  "configured"}),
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
    ASSERT_EQ(end, ExitedWith(5)) << Joined(lines);
    EXPECT_TRUE(Holds(lines, "tcp: FAILED 127.0.0.1 port " + port + ": Connection refused"))
        << Joined(lines);
    // The plug-in's own cause, not a guess between a refusal and silence.
    EXPECT_TRUE(Holds(lines, "registration: FAILED no reply: connection refused (error 111)"))
        << Joined(lines);
    // A refusal is known at once; the margin is for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

// A check that reads no file checks nothing: the defaults are nobody's site.
TEST(SiteCheckWithoutAFileTest, FailsNamingThePathAndProbesNothing) {
    const TemporaryDirectory workDir;
    const std::string root = workDir.path();
    const std::string path = root + "/cfg/Pa4line.ini";
    const std::string origin = " followed by /cfg/Pa4line.ini)";
    ASSERT_EQ(mkdir((root + "/empty").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root + "/dir").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root + "/dir/cfg").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root + "/dir/cfg/Pa4line.ini").c_str(), 0700), 0);
    const struct {
        const char* name;
        std::optional<std::string> root;
        std::string line;
    } cases[] = {
        {"FEPROOT unset", std::nullopt, "configuration: FAILED FEPROOT is not set"},
        {"FEPROOT mistyped", root + "/nowhere",
         "configuration: FAILED " + root + "/nowhere/cfg/Pa4line.ini (FEPROOT=" + root +
             "/nowhere" + origin + " does not exist; FEPROOT names no directory"},
        {"no file", root + "/empty",
         "configuration: FAILED " + root + "/empty/cfg/Pa4line.ini (FEPROOT=" + root + "/empty" +
             origin + " does not exist; there is no " + root + "/empty/cfg"},
        {"a directory in its place", root + "/dir",
         "configuration: FAILED " + root + "/dir/cfg/Pa4line.ini (FEPROOT=" + root + "/dir" +
             origin + " is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ChildEnd> end;
        const std::unique_ptr<ChildProcess> check = RunCheck(c.root, end);
        const std::vector<std::string> lines = check->OutputLines();
        EXPECT_EQ(end, ExitedWith(3)) << Joined(lines);
        EXPECT_TRUE(Holds(lines, c.line)) << Joined(lines);
        EXPECT_TRUE(Holds(lines, "result: FAILED at configuration: ")) << Joined(lines);
        for (const char* probe : {"resolve:", "tcp:", "http:", "registration:", "  setting "}) {
            EXPECT_FALSE(Holds(lines, probe)) << Joined(lines);
        }
    }
}

// What the file holds that is never read is listed under the configuration step; a line that
// does not parse fails the check (exit status 4) even when the server answers.
TEST(SiteCheckLintTest, ListsLinesNeverReadAndFailsOnOneThatDoesNotParse) {
    const struct {
        const char* name;
        std::string extra;  // after the server's line
        int exitStatus;
        std::vector<std::string> wanted;
    } cases[] = {
        {"unknown key and section",
         "autName = desk\n[Transprt]\nscheme = https\n",
         0,
         {"configuration: ok ",
          "  line 3: autName: unknown key in [LoginInfo]; did you mean authName?",
          "  line 4: [Transprt]: unknown section, none of its keys is read; did you mean "
          "Transport?"}},
        {"lines that do not parse",
         "[LoginInfo\nauthName desk\n",
         4,
         {"configuration: FAILED ", "  line 3: \"[LoginInfo\": does not parse",
          "  line 4: \"authName desk\": does not parse", "zones: ok 16 entries",
          "result: FAILED at configuration: "}},
        {"pacing on",
         "[Service]\nretry_backoff_max = 30\n",
         0,
         {"pacing: ok failed logins wait up to 30 s apart"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TemporaryDirectory workDir;
        SimProcess sim({"--timestamps", "none"}, workDir.path());
        WriteIniFile(workDir.path(),
                     "[LoginInfo]\nserver_urls = " + sim.Address() + "\n" + c.extra);
        std::optional<ChildEnd> end;
        const std::unique_ptr<ChildProcess> check = RunCheck(workDir.path(), end);
        const std::vector<std::string> lines = check->OutputLines();
        EXPECT_EQ(end, ExitedWith(c.exitStatus)) << Joined(lines);
        for (const std::string& wanted : c.wanted)
            EXPECT_TRUE(Holds(lines, wanted)) << wanted << "\n" << Joined(lines);
        // Said once, by the check: the plug-in's same lines are not repeated under them.
        for (const std::string& line : lines)
            EXPECT_EQ(line.find("the configuration file"), std::string::npos) << line;
        ASSERT_EQ(sim.Quit(), ExitedWith(0));
    }
}

}  // namespace
