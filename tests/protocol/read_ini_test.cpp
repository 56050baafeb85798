// CPaProtocol::ReadIni: the server address and login values from FEPROOT's ini file.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <string>

#include "tests/protocol/protocol_test_host.h"

namespace {

class ReadIniTest : public ::testing::Test {
  protected:
    void UseRoot(const std::string& directory) { setenv("FEPROOT", directory.c_str(), 1); }

    void ExpectDefaults() {
        EXPECT_EQ(protocol.serverUrl, "http://127.0.0.1:8086");
        EXPECT_EQ(protocol.authName, "vkad");
        EXPECT_EQ(protocol.userNum, 5806);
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
    EXPECT_EQ(protocol.serverUrl, "http://127.0.0.1:9000");
    EXPECT_EQ(protocol.authName, "desk");
    EXPECT_EQ(protocol.userNum, 42);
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
        EXPECT_EQ(fresh.serverUrl, c.serverUrl);
        EXPECT_EQ(fresh.authName, c.authName);
        EXPECT_EQ(fresh.userNum, c.userNum);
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
        EXPECT_EQ(fresh.userNum, c.userNum);
    }
}

TEST_F(ReadIniTest, ValuesAreCutAt127Characters) {
    WriteIniFile(root.path(), "[LoginInfo]\nserver_urls = " + std::string(200, 's') +
                                  "\nauthName = " + std::string(150, 'n') + "\n");
    UseRoot(root.path());
    protocol.ReadIni();
    EXPECT_EQ(protocol.serverUrl, "http://" + std::string(127, 's'));
    EXPECT_EQ(protocol.authName, std::string(127, 'n'));
}

// The path "FEPROOT/cfg/Pa4line.ini" must fit 511 characters; a longer one is not read.
TEST_F(ReadIniTest, AFeprootTooLongForThePathGivesTheDefaultsAndOneLine) {
    CountingRtu& rtu = host.AddRtu(12);
    protocol.rtu = &rtu;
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
    EXPECT_EQ(protocol.authName, "fits");
    EXPECT_TRUE(host.Lines().empty());

    UseRoot(tooLong);
    CPaProtocol other;
    other.rtu = &rtu;
    other.ReadIni();
    EXPECT_EQ(other.serverUrl, "http://127.0.0.1:8086");
    EXPECT_EQ(other.authName, "vkad");
    EXPECT_EQ(other.userNum, 5806);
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
    EXPECT_EQ(third.authName, "vkad");
    EXPECT_EQ(host.Lines().size(), 2u);
}

}  // namespace
