/*
 * Writes small ini files into a temporary directory and checks what IniReader::ReadString puts
 * into the caller's buffer. Most tests go through WriteFile and then Read, which passes "DEF" as
 * the default so that a value not found is easy to tell from an empty one. The others call
 * ReadString directly, to try other paths or to look at the buffer itself.
 */
#include "host/ini_reader.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

namespace {

class IniReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/ini-reader-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        path_ = directory_ + "/test.ini";
    }
    void TearDown() override {
        // The file goes first because rmdir removes only an empty directory. In a test that wrote
        // no file, unlink just fails and its result is not used.
        unlink(path_.c_str());
        rmdir(directory_.c_str());
    }

    // Binary mode keeps line endings as given. The temporary stream closes at the end of the
    // statement, so the text is on disk before a Read follows.
    void WriteFile(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }

    std::string Read(const char* section, const char* key, const char* defaultValue = "DEF") {
        char out[IniReader::kValueSize];
        IniReader().ReadString(section, key, out, path_.c_str(), defaultValue);
        return out;
    }

    std::string directory_;
    std::string path_;
};

TEST_F(IniReaderTest, FindsValuesAsTheUsualIniReadersDo) {
    WriteFile(
        "; leading comment\n"
        "# another comment\n"
        "[Other]\n"
        "server_urls = 10.0.0.1:1\n"
        "\n"
        "  [ LoginInfo ]  \n"
        "server_urls   =   127.0.0.1:8086   \n"
        "AUTHNAME=admin\n"
        "\tuserNum\t=\t42\r\n"
        "empty =\n"
        ";userNum = 7\n"
        "#authName = hidden\n"
        "server_urls = second.value:1\n");
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"LoginInfo", "server_urls", "127.0.0.1:8086"},  // blanks trimmed; first match wins
        {"logininfo", "SERVER_URLS", "127.0.0.1:8086"},  // section and key without case
        {"LoginInfo", "authName", "admin"},
        {"LoginInfo", "userNum", "42"},  // tabs and a CR trimmed too
        {"LoginInfo", "empty", ""},      // present but empty: not the default
        {"Other", "server_urls", "10.0.0.1:1"},
        {"Other", "authName", "DEF"},       // missing key
        {"Missing", "server_urls", "DEF"},  // missing section
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(Read(c.section, c.key), c.expected);
    }
}

TEST_F(IniReaderTest, MissingFileGivesTheDefault) {
    // Calls ReadString directly because Read is tied to path_. A missing file, an empty path and a
    // directory all lead to the default.
    char out[IniReader::kValueSize];
    IniReader().ReadString("LoginInfo", "authName", out, (directory_ + "/none.ini").c_str(),
                           "vkad");
    EXPECT_STREQ(out, "vkad");
    IniReader().ReadString("LoginInfo", "authName", out, "", "vkad");
    EXPECT_STREQ(out, "vkad");
    IniReader().ReadString("LoginInfo", "authName", out, directory_.c_str(), "vkad");
    EXPECT_STREQ(out, "vkad");  // a directory is no file
}

TEST_F(IniReaderTest, ValuesAndDefaultsAreCutAt127CharactersWithinTheBuffer) {
    WriteFile("[LoginInfo]\nlong = " + std::string(300, 'v') + "\nfits = " + std::string(127, 'f') +
              "\n");
    for (const char* key : {"long", "fits", "absent"}) {
        SCOPED_TRACE(key);
        // Twice the needed size and filled with '#', so a write past the first 128 bytes shows in
        // the second half. 127 characters and the terminator fill the first half exactly; "fits"
        // sits on that limit, while the 300-character value and the 200-character default are cut
        // to it.
        char out[2 * IniReader::kValueSize];
        std::memset(out, '#', sizeof out);
        IniReader().ReadString("LoginInfo", key, out, path_.c_str(), std::string(200, 'd').c_str());
        const char expected = std::strcmp(key, "fits") == 0   ? 'f'
                              : std::strcmp(key, "long") == 0 ? 'v'
                                                              : 'd';
        EXPECT_EQ(std::string(out), std::string(127, expected));
        // Nothing is written past the 128-byte buffer.
        EXPECT_EQ(std::string(out + IniReader::kValueSize, IniReader::kValueSize),
                  std::string(IniReader::kValueSize, '#'));
    }
}

TEST_F(IniReaderTest, TheRestOfAnOverLongLineIsNoLineOfItsOwn) {
    // The tails of these lines would read as keys if a reader split long lines.
    WriteFile("[LoginInfo]\n; " + std::string(300, 'c') + " userNum = 9\nauthName = " +
              std::string(300, 'a') + " server_urls = 10.9.9.9:1\nuserNum = 5806\n");
    EXPECT_EQ(Read("LoginInfo", "userNum"), "5806");
    // This key occurs only in the tail of the authName line, so finding it would mean the tail was
    // read as a line.
    EXPECT_EQ(Read("LoginInfo", "server_urls"), "DEF");
    EXPECT_EQ(Read("LoginInfo", "authName"), std::string(127, 'a'));
}

TEST_F(IniReaderTest, ALineThatDoesNotParseLosesNothingElse) {
    // "not a pair" has no equals sign and "[broken" has no closing bracket. Neither ends the
    // section, so userNum is still found under LoginInfo.
    WriteFile("[LoginInfo]\nnot a pair\nauthName = after\n[broken\nuserNum = 3\n");
    EXPECT_EQ(Read("LoginInfo", "authName"), "after");
    EXPECT_EQ(Read("LoginInfo", "userNum"), "3");
}

}  // namespace
