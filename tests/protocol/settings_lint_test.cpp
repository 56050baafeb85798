// The lint of the configuration file (what it holds that is never read), and the plug-in's
// Init saying it once.

#include "protocol/settings_lint.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <strings.h>

#include <memory>
#include <string>
#include <vector>

#include "host/ini_read_observer.h"
#include "protocol/known_settings.h"
#include "tests/protocol/protocol_test_host.h"

namespace {

// Checks the lint in three ways: the findings it gives for literal file texts, its table of known
// keys against the keys that ReadIni asks for, and the lines that Init logs. The tests on file
// texts go through FindingLines, so findings are compared in the wording a site sees. The key test
// listens to the ini reader through an observer while an object reads its settings. The last test
// gives two objects one faulty file and searches the host's log for the findings.
struct LintCase {
    const char* name;
    std::string file;
    std::vector<std::string> findings;  // FindingLine of each, in order
};

// Keeps the order in which LintSettings returns the findings, so a comparison with the result
// checks order and count as well as wording.
std::vector<std::string> FindingLines(const std::string& file) {
    std::vector<std::string> lines;
    for (const SettingsFinding& finding : LintSettings(file)) lines.push_back(FindingLine(finding));
    return lines;
}

TEST(SettingsLintTest, EachKindOfLineThatIsNeverRead) {
    // With "authName = " in front (11 bytes) the line is 261 bytes long; the reader takes 199,
    // which leaves the 62 that the finding names.
    const std::string longValue(250, 'x');
    const LintCase cases[] = {
        {"the example's kind of file",
         "; comment\n# comment\n\n[LoginInfo]\nserver_urls = 1.2.3.4:8086 ; note\nauthName: desk\n"
         "[ service ]\nRETRY_BACKOFF_MAX = 5\n  [Transport]\n\tscheme = https\n",
         {}},
        {"an unclosed section",
         "[LoginInfo\nauthName = x\n",
         {"line 1: \"[LoginInfo\": does not parse (a section name without \"]\")",
          "line 2: authName: before any section, so never read; it belongs in [LoginInfo]"}},
        {"a line without = or :",
         "[LoginInfo]\nauthName desk\n",
         {"line 2: \"authName desk\": does not parse (no \"=\" or \":\" after a key)"}},
        {"a NUL byte",
         std::string("[LoginInfo]\nauth\0Name = x\n", 26),
         {"line 2: \"auth\\x00Name = x\": does not parse (it holds a NUL byte, where the "
          "reader's line ends)"}},
        {"an unknown key, with the one it may mean",
         "[LoginInfo]\nautName = desk\n",
         {"line 2: autName: unknown key in [LoginInfo]; did you mean authName?"}},
        {"an unknown key, nothing close",
         "[LoginInfo]\npassword = x\n",
         {"line 2: password: unknown key in [LoginInfo]"}},
        {"a known key in the wrong section",
         "[LoginInfo]\nscheme = https\n",
         {"line 2: scheme: unknown key in [LoginInfo]; it belongs in [Transport]"}},
        {"an unknown section, said once for all its keys",
         "[Transprt]\nscheme = https\nca_file = x\n",
         {"line 1: [Transprt]: unknown section, none of its keys is read; did you mean "
          "Transport?"}},
        {"an unknown section, nothing close",
         "[Logging]\nlevel = 4\n[LoginInfo]\nuserNum = 1\n",
         {"line 1: [Logging]: unknown section, none of its keys is read"}},
        {"a key given twice",
         "[LoginInfo]\nuserNum = 1\n[Service]\n[loginINFO]\nUSERNUM = 2\n",
         {"line 5: USERNUM: given again in [LoginInfo]; the one on line 2 counts"}},
        {"a line longer than the reader's buffer",
         "[LoginInfo]\nauthName = " + longValue + "\n",
         {"line 2: longer than 199 bytes: the last 62 are not read"}},
        {"a byte-order mark and CR LF line ends", "\xEF\xBB\xBF[LoginInfo]\r\nuserNum = 1\r\n", {}},
    };
    for (const LintCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindingLines(c.file), c.findings);
    }
}

// The file a site starts from says nothing that is never read.
TEST(SettingsLintTest, TheShippedExampleHoldsNothingUnread) {
    std::string bytes;
    // Asserted, because a file that could not be read would leave no text, and no text has no
    // findings.
    ASSERT_TRUE(ReadSettingsText(PA_EXAMPLE_INI, 64 * 1024, bytes));
    EXPECT_EQ(FindingLines(bytes), std::vector<std::string>{});
}

// A key the plug-in reads that the lint does not know would be called unknown on every site.
TEST(SettingsLintTest, KnowsEveryKeyThePluginReads) {
    ProtocolTestHost host;
    std::vector<std::string> read;
    IniReadObserver observer;
    // Notes each key asked for, whether or not the file holds it, so the check does not depend on
    // what the test's ini file sets.
    observer.read = [&read](const std::string& section, const std::string& key,
                            const std::string& /*value*/,
                            bool /*fromFile*/) { read.push_back(section + "." + key); };
    SetIniReadObserver(std::move(observer));
    {
        CPaProtocol protocol;
        protocol.ReadIni();
    }
    // The observer writes to the local `read`, so it is taken out before that vector goes away.
    SetIniReadObserver({});
    // With nothing recorded the loop below would pass without checking a key.
    ASSERT_FALSE(read.empty());
    for (const std::string& name : read) {
        bool known = false;
        // Compares "section.key" without regard to case, as the lint itself matches names.
        for (const SettingsKey& setting : kKnownSettings)
            known = known ||
                    strcasecmp(name.c_str(),
                               (std::string(setting.section) + "." + setting.key).c_str()) == 0;
        EXPECT_TRUE(known) << name;
    }
}

// Init says each finding at level 4, once for the module however many RTUs read the file.
TEST(SettingsLintTest, InitLogsTheFindingsOnceAtLevelFour) {
    ProtocolTestHost host;
    WriteIniFile(host.root(), "[LoginInfo]\nserver_urls = " + host.serverAddress() +
                                  "\nautName = x\n[Transprt]\nscheme = https\n");
    const std::string path = host.root() + "/cfg/Pa4line.ini";
    const std::vector<std::string> wanted{
        "RTU[7] the configuration file " + path +
            ", line 3: autName: unknown key in [LoginInfo]; did you mean authName?",
        "RTU[7] the configuration file " + path +
            ", line 4: [Transprt]: unknown section, none of its keys is read; did you mean "
            "Transport?"};
    CountingRtu& first = host.AddRtu(7);
    CountingRtu& second = host.AddRtu(8);
    {
        CPaProtocol one;
        CPaProtocol two;
        ProtocolParams params = host.ParamsFor(first);
        one.Init(&params);
        params = host.ParamsFor(second);
        two.Init(&params);
    }
    // Collected after both objects are destroyed, so a finding logged late by either of them would
    // be seen too.
    std::vector<std::string> said;
    for (const LogLine& line : host.Lines()) {
        if (line.text.find("the configuration file") == std::string::npos) continue;
        EXPECT_EQ(line.level, 4u) << line.text;
        said.push_back(line.text);
    }
    // A repeat by the second object would add lines for RTU[8] and make the lists differ.
    EXPECT_EQ(said, wanted);
}

}  // namespace
