// CPaProtocol::ReadIni: the server address and login values from FEPROOT's ini file.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "http/connection_reuse_setting.h"
#include "protocol/pa_protocol_testing.h"
#include "tests/protocol/descriptor_shortage.h"
#include "tests/protocol/protocol_test_host.h"

namespace {

class ReadIniTest : public ::testing::Test {
  protected:
    void UseRoot(const std::string& directory) { setenv("FEPROOT", directory.c_str(), 1); }

    void ExpectDefaults() {
        EXPECT_EQ(ProtocolTesting::State(protocol).serverUrl, "http://127.0.0.1:8086");
        EXPECT_EQ(ProtocolTesting::State(protocol).authName, "vkad");
        EXPECT_EQ(ProtocolTesting::State(protocol).userNum, 5806);
    }

    ProtocolTestHost host;  // records the log; its own FEPROOT is replaced by each test
    TemporaryDirectory root;
    CPaProtocol protocol;
};

TEST_F(ReadIniTest, WithoutFeprootTheDefaultsApply) {
    unsetenv("FEPROOT");
    protocol.ReadIni();
    ExpectDefaults();
    EXPECT_TRUE(host.Lines().empty());
}

TEST_F(ReadIniTest, AMissingFileGivesTheDefaults) {
    UseRoot(root.path());
    protocol.ReadIni();
    ExpectDefaults();
    EXPECT_TRUE(host.Lines().empty());
}

TEST_F(ReadIniTest, ReadsTheThreeKeys) {
    WriteIniFile(root.path(),
                 "[LoginInfo]\nserver_urls = 127.0.0.1:9000\nauthName = desk\nuserNum = 42\n");
    UseRoot(root.path());
    protocol.ReadIni();
    EXPECT_EQ(ProtocolTesting::State(protocol).serverUrl, "http://127.0.0.1:9000");
    EXPECT_EQ(ProtocolTesting::State(protocol).authName, "desk");
    EXPECT_EQ(ProtocolTesting::State(protocol).userNum, 42);
    EXPECT_TRUE(host.Lines().empty());
}

TEST_F(ReadIniTest, MissingKeysOrSectionTakeTheirDefaults) {
    const struct {
        const char* file;
        const char* serverUrl;
        const char* authName;
        int32_t userNum;
    } cases[] = {
        {"[LoginInfo]\nauthName = desk\n", "http://127.0.0.1:8086", "desk", 5806},
        {"[LoginInfo]\nuserNum = 1\n", "http://127.0.0.1:8086", "vkad", 1},
        {"[Other]\nserver_urls = 127.0.0.1:1\nauthName = x\nuserNum = 2\n", "http://127.0.0.1:8086",
         "vkad", 5806},
        {"[LoginInfo]\nauthName =\n", "http://127.0.0.1:8086", "", 5806},  // empty stays empty
        // A value that already has the scheme gets it twice: the value is used unchanged.
        {"[LoginInfo]\nserver_urls = http://127.0.0.1:8086\n", "http://http://127.0.0.1:8086",
         "vkad", 5806},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        WriteIniFile(root.path(), c.file);
        UseRoot(root.path());
        CPaProtocol fresh;
        fresh.ReadIni();
        EXPECT_EQ(ProtocolTesting::State(fresh).serverUrl, c.serverUrl);
        EXPECT_EQ(ProtocolTesting::State(fresh).authName, c.authName);
        EXPECT_EQ(ProtocolTesting::State(fresh).userNum, c.userNum);
    }
}

TEST_F(ReadIniTest, UserNumIsTheDecimalPrefixOfItsValue) {
    const struct {
        const char* value;
        int32_t userNum;
    } cases[] = {
        {"5806", 5806},
        {"123abc", 123},
        {"-42", -42},
        {"+7", 7},
        {"007", 7},
        {"12 34", 12},
        {"1e3", 1},
        {"0x1F", 0},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"--5", 0},
        {"- 5", 0},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        // Beyond 32 bits the value ends at the nearest bound rather than wrapping.
        {"2147483648", INT32_MAX},
        {"-2147483649", INT32_MIN},
        {"99999999999999999999999", INT32_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        WriteIniFile(root.path(), std::string("[LoginInfo]\nuserNum = ") + c.value + "\n");
        UseRoot(root.path());
        CPaProtocol fresh;
        fresh.ReadIni();
        EXPECT_EQ(ProtocolTesting::State(fresh).userNum, c.userNum);
    }
}

// Section "Service": the longest pause between failed logins, in whole seconds. What cannot
// be read as such turns the pacing off, what is too long is cut to an hour; each says so in
// one line.
TEST_F(ReadIniTest, RetryBackoffMaxIsWholeSecondsUpToAnHour) {
    const std::string notWhole =
        "\" is not a whole number of seconds: failed logins are "
        "retried every 100 ms";
    const std::string tooLong = " is more than 3600 seconds: 3600 used";
    const struct {
        const char* file;
        int32_t seconds;
        std::string line;  // empty: no line
    } cases[] = {
        {"[LoginInfo]\nauthName = x\n", 0, ""},
        {"[Service]\nretry_backoff_max = 0\n", 0, ""},
        {"[Service]\nretry_backoff_max = 30\n", 30, ""},
        {"[service]\nRETRY_BACKOFF_MAX =  12  \n", 12, ""},
        {"[Service]\nretry_backoff_max = 0060\n", 60, ""},
        {"[Service]\nretry_backoff_max = 3600\n", 3600, ""},
        {"[Service]\nretry_backoff_max = 3601\n", 3600, "RTU[1] retry_backoff_max 3601" + tooLong},
        {"[Service]\nretry_backoff_max = 99999999999999999999999\n", 3600,
         "RTU[1] retry_backoff_max 99999999999999999999999" + tooLong},
        {"[Service]\nretry_backoff_max = -5\n", 0, "RTU[1] retry_backoff_max \"-5" + notWhole},
        {"[Service]\nretry_backoff_max = +5\n", 0, "RTU[1] retry_backoff_max \"+5" + notWhole},
        {"[Service]\nretry_backoff_max = 30s\n", 0, "RTU[1] retry_backoff_max \"30s" + notWhole},
        {"[Service]\nretry_backoff_max = 1.5\n", 0, "RTU[1] retry_backoff_max \"1.5" + notWhole},
        {"[Service]\nretry_backoff_max = 1 0\n", 0, "RTU[1] retry_backoff_max \"1 0" + notWhole},
        {"[Service]\nretry_backoff_max = off\n", 0, "RTU[1] retry_backoff_max \"off" + notWhole},
        {"[Service]\nretry_backoff_max =\n", 0, "RTU[1] retry_backoff_max \"" + notWhole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        WriteIniFile(root.path(), c.file);
        UseRoot(root.path());
        const size_t linesBefore = host.Lines().size();
        CPaProtocol fresh;
        fresh.ReadIni();
        EXPECT_EQ(ProtocolTesting::State(fresh).retryBackoffMax, c.seconds);
        const auto lines = host.Lines();
        ASSERT_EQ(lines.size(), linesBefore + (c.line.empty() ? 0 : 1));
        if (c.line.empty()) continue;
        EXPECT_EQ(lines.back().level, 4u);
        EXPECT_EQ(lines.back().text, c.line);
    }
}

TEST_F(ReadIniTest, ValuesAreCutAt127Characters) {
    WriteIniFile(root.path(), "[LoginInfo]\nserver_urls = " + std::string(200, 's') +
                                  "\nauthName = " + std::string(150, 'n') + "\n");
    UseRoot(root.path());
    protocol.ReadIni();
    EXPECT_EQ(ProtocolTesting::State(protocol).serverUrl, "http://" + std::string(127, 's'));
    EXPECT_EQ(ProtocolTesting::State(protocol).authName, std::string(127, 'n'));
}

// The path "FEPROOT/cfg/Pa4line.ini" must fit 511 characters; a longer one is not read.
TEST_F(ReadIniTest, AFeprootTooLongForThePathGivesTheDefaultsAndOneLine) {
    CountingRtu& rtu = host.AddRtu(12);
    ProtocolTesting::State(protocol).rtu = &rtu;
    const std::string suffix = "/cfg/Pa4line.ini";
    // A directory path of exactly `length` characters below the temporary directory.
    auto rootOfLength = [&](size_t length) {
        std::string path = root.path() + "/";
        while (path.size() < length) {
            const size_t part = std::min<size_t>(100, length - path.size());
            path += std::string(part, static_cast<char>('a' + path.size() % 26));
            if (path.size() < length - 1) path += "/";
        }
        return path;
    };
    const std::string fits = rootOfLength(511 - suffix.size());
    const std::string tooLong = rootOfLength(512 - suffix.size());
    ASSERT_EQ(fits.size() + suffix.size(), 511u);
    ASSERT_EQ(tooLong.size() + suffix.size(), 512u);
    WriteIniFile(fits, "[LoginInfo]\nauthName = fits\n");
    WriteIniFile(tooLong, "[LoginInfo]\nauthName = too long\n");

    UseRoot(fits);
    protocol.ReadIni();
    EXPECT_EQ(ProtocolTesting::State(protocol).authName, "fits");
    EXPECT_TRUE(host.Lines().empty());

    UseRoot(tooLong);
    CPaProtocol other;
    ProtocolTesting::State(other).rtu = &rtu;
    other.ReadIni();
    EXPECT_EQ(ProtocolTesting::State(other).serverUrl, "http://127.0.0.1:8086");
    EXPECT_EQ(ProtocolTesting::State(other).authName, "vkad");
    EXPECT_EQ(ProtocolTesting::State(other).userNum, 5806);
    const auto lines = host.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 4u);
    EXPECT_EQ(lines[0].rtuNumber, 12);
    EXPECT_EQ(lines[0].text,
              "RTU[12] FEPROOT is too long for the configuration path, defaults used");

    // Far longer than any buffer: the same.
    UseRoot(std::string(5000, 'r'));
    CPaProtocol third;
    third.ReadIni();
    EXPECT_EQ(ProtocolTesting::State(third).authName, "vkad");
    EXPECT_EQ(host.Lines().size(), 2u);
}

// What the path names when it is not a plain file of the right size: every case gives the
// defaults and one level-4 line naming the reason, within a second (a device that never
// ends or a FIFO without a writer must not hold up Init).
TEST_F(ReadIniTest, APathThatIsNoPlainFileOfAtMost64KiBGivesTheDefaultsAndOneLine) {
    CountingRtu& rtu = host.AddRtu(12);
    const std::string cfg = root.path() + "/cfg";
    const std::string file = cfg + "/Pa4line.ini";
    ASSERT_EQ(mkdir(cfg.c_str(), 0700), 0);
    const std::string sound = "[LoginInfo]\nauthName = desk\n";
    const auto plainFile = [&](size_t bytes) {
        return [&, bytes] {
            std::string text = sound;
            text.resize(bytes, '\n');
            std::ofstream(file, std::ios::binary) << text;
        };
    };
    const auto linkTo = [&](const std::string& target) {
        return [&, target] { ASSERT_EQ(symlink(target.c_str(), file.c_str()), 0); };
    };
    int unixSocket = -1;
    const struct {
        const char* name;
        std::function<void()> make;
        const char* reason;  // empty: the file is read
    } cases[] = {
        {"/dev/zero", linkTo("/dev/zero"), "is a device"},
        {"/dev/urandom", linkTo("/dev/urandom"), "is a device"},
        {"FIFO without a writer", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, "is a FIFO"},
        {"directory", [&] { ASSERT_EQ(mkdir(file.c_str(), 0700), 0); }, "is a directory"},
        {"socket",
         [&] {
             unixSocket = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             ASSERT_LT(file.size(), sizeof address.sun_path);
             std::memcpy(address.sun_path, file.c_str(), file.size());
             ASSERT_EQ(bind(unixSocket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         },
         "is a socket"},
        {"dangling link", linkTo(cfg + "/nowhere.ini"), "is a dangling link"},
        {"link loop", linkTo(file), "cannot be read (Too many levels of symbolic links)"},
        {"1 MB file", plainFile(1000000), "is larger than 65536 bytes"},
        {"64 KiB and a byte", plainFile(65537), "is larger than 65536 bytes"},
        // A regular file whose reading fails, whoever runs the test (the superuser reads
        // files whatever their mode): the memory of the reading process at address 0.
        {"unreadable file", linkTo("/proc/self/mem"), "cannot be read (Input/output error)"},
        // A file whose size the system does not tell is still read up to the bound.
        {"file of unknown size", linkTo("/proc/self/status"), ""},
        {"exactly 64 KiB", plainFile(65536), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(file.c_str());
        rmdir(file.c_str());
        c.make();
        UseRoot(root.path());
        CPaProtocol fresh;
        ProtocolTesting::State(fresh).rtu = &rtu;
        const size_t linesBefore = host.Lines().size();
        const auto start = std::chrono::steady_clock::now();
        fresh.ReadIni();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        const bool read = *c.reason == '\0';
        EXPECT_EQ(ProtocolTesting::State(fresh).authName,
                  read && std::string(c.name) == "exactly 64 KiB" ? "desk" : "vkad");
        EXPECT_EQ(ProtocolTesting::State(fresh).serverUrl, "http://127.0.0.1:8086");
        auto lines = host.Lines();
        lines.erase(lines.begin(), lines.begin() + static_cast<long>(linesBefore));
        if (read) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, 4u);
        EXPECT_EQ(lines[0].text,
                  "RTU[12] the configuration file " + file + " " + c.reason + ", defaults used");
    }
    if (unixSocket >= 0) close(unixSocket);
    unlink(file.c_str());
    rmdir(file.c_str());
    rmdir(cfg.c_str());
}

// Where the system honours file modes, a file without read permission is named the same way.
TEST_F(ReadIniTest, AFileWithoutReadPermissionGivesTheDefaultsAndOneLine) {
    if (geteuid() == 0) GTEST_SKIP() << "the superuser reads any file; see the case above";
    WriteIniFile(root.path(), "[LoginInfo]\nauthName = desk\n");
    const std::string file = root.path() + "/cfg/Pa4line.ini";
    ASSERT_EQ(chmod(file.c_str(), 0), 0);
    UseRoot(root.path());
    protocol.ReadIni();
    ExpectDefaults();
    const auto lines = host.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "RTU[1] the configuration file " + file +
                                 " cannot be read (Permission denied), defaults used");
}

// The rules the reader takes from inih, pinned: a ";" after a blank starts a comment, and
// the first "=" or ":" ends the name.
TEST_F(ReadIniTest, AnInlineCommentIsCutAndAColonSeparatesToo) {
    WriteIniFile(root.path(),
                 "[LoginInfo]\nauthName = desk ;a comment\nuserNum: 42\n"
                 "server_urls = 127.0.0.1:9000;no comment\n");
    UseRoot(root.path());
    protocol.ReadIni();
    EXPECT_EQ(ProtocolTesting::State(protocol).authName, "desk");
    EXPECT_EQ(ProtocolTesting::State(protocol).userNum, 42);
    EXPECT_EQ(ProtocolTesting::State(protocol).serverUrl, "http://127.0.0.1:9000;no comment");
    EXPECT_TRUE(host.Lines().empty());
}

// The Transport keys of kept connections: the module's setting follows the file that was read
// last, and a value that is not valid gives the default and one line at level 4.
TEST_F(ReadIniTest, TheTransportKeysOfKeptConnectionsSetTheModulesChoice) {
    WriteIniFile(root.path(), "[Transport]\nkeep_alive = 1\nmax_connections = 3\n");
    UseRoot(root.path());
    protocol.ReadIni();
    EXPECT_TRUE(KeepsConnections());
    EXPECT_EQ(MostConnections(), 3);
    EXPECT_TRUE(host.Lines().empty());

    WriteIniFile(root.path(), "[Transport]\nkeep_alive = on\nmax_connections = many\n");
    protocol.ReadIni();
    EXPECT_FALSE(KeepsConnections());
    EXPECT_EQ(MostConnections(), 8);
    const auto lines = host.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, 4u);
    EXPECT_EQ(lines[0].text,
              "RTU[1] Transport keep_alive \"on\" is neither 0 nor 1, 0 used: a new connection "
              "per exchange");
    EXPECT_EQ(lines[1].level, 4u);
    EXPECT_EQ(lines[1].text,
              "RTU[1] Transport max_connections \"many\" is not a whole number from 1 to 1000, 8 "
              "used");

    // A file without the section: one new connection per exchange, as always.
    WriteIniFile(root.path(), "[LoginInfo]\nauthName = desk\n");
    SetConnectionReuse(true, 5);
    protocol.ReadIni();
    EXPECT_FALSE(KeepsConnections());
    EXPECT_EQ(MostConnections(), 8);
}

// A reading that fails for want of descriptors (none spare for the protocol's own opening of
// the file): the defaults are held but not used, the object waits for the file, and the
// failure is said once, as one that passes; once descriptors are free, the next reading takes
// the file's values and says nothing more. (A host reader that fails where the protocol's
// check did not: host_reader_rules_test.)
TEST_F(ReadIniTest, AReadingShortOfDescriptorsIsTriedAgainAndNotTakenForMissingKeys) {
    CountingRtu& rtu = host.AddRtu(12);
    WriteIniFile(root.path(),
                 "[LoginInfo]\nserver_urls = 127.0.0.1:9443\nauthName = desk\nuserNum = 42\n"
                 "[Transport]\nscheme = https\nverify_peer = 0\n");
    const std::string file = root.path() + "/cfg/Pa4line.ini";
    UseRoot(root.path());
    {
        CPaProtocol fresh;
        ProtocolTesting::State(fresh).rtu = &rtu;
        // The sanitizers' first check of a virtual call needs descriptors of its own.
        fresh.RtuNumber();
        const size_t linesBefore = host.Lines().size();
        {
            DescriptorShortage shortage;
            ASSERT_TRUE(shortage.Holds());
            fresh.ReadIni();
            EXPECT_EQ(ProtocolTesting::State(fresh).configPending, 1);
            EXPECT_FALSE(fresh.ReadIniAgain());
        }
        EXPECT_EQ(ProtocolTesting::State(fresh).serverUrl, "http://127.0.0.1:8086");
        EXPECT_EQ(ProtocolTesting::State(fresh).authName, "vkad");
        EXPECT_FALSE(ProtocolTesting::State(fresh).transport.https);
        auto lines = host.Lines();
        ASSERT_EQ(lines.size(), linesBefore + 1);
        EXPECT_EQ(lines.back().level, 4u);
        EXPECT_EQ(lines.back().text, "RTU[12] the configuration file " + file +
                                         " cannot be read (Too many open files), it will be "
                                         "read again before any request is sent");

        EXPECT_TRUE(fresh.ReadIniAgain());
        EXPECT_EQ(ProtocolTesting::State(fresh).configPending, 0);
        EXPECT_EQ(ProtocolTesting::State(fresh).serverUrl, "https://127.0.0.1:9443");
        EXPECT_EQ(ProtocolTesting::State(fresh).authName, "desk");
        EXPECT_EQ(ProtocolTesting::State(fresh).userNum, 42);
        EXPECT_TRUE(ProtocolTesting::State(fresh).transport.https);
        lines = host.Lines();
        ASSERT_EQ(lines.size(), linesBefore + 2);  // verify_peer=0 is said, nothing else
        EXPECT_NE(lines.back().text.find("verify_peer=0"), std::string::npos);
    }
    // With descriptors to spare the file is read at once.
    {
        DescriptorShortage shortage(4);
        CPaProtocol fresh;
        fresh.ReadIni();
        shortage.End();
        EXPECT_EQ(ProtocolTesting::State(fresh).configPending, 0);
        EXPECT_EQ(ProtocolTesting::State(fresh).serverUrl, "https://127.0.0.1:9443");
    }
}

// A refusal for good is not read again: the defaults stay, as they always have.
TEST_F(ReadIniTest, AFileRefusedForGoodIsNotWaitedFor) {
    WriteIniFile(root.path(), "[LoginInfo]\nauthName = desk\n" + std::string(70000, '\n'));
    UseRoot(root.path());
    protocol.ReadIni();
    EXPECT_EQ(ProtocolTesting::State(protocol).configPending, 0);
    ExpectDefaults();
    EXPECT_EQ(host.Lines().size(), 1u);
}

}  // namespace
