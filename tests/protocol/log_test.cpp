// CPaProtocol::Log: one host-log line per call, with the RTU number and the level.

#include <gtest/gtest.h>

#include <string>

#include "protocol/pa_protocol_testing.h"
#include "tests/protocol/protocol_test_host.h"

namespace {

class LogTest : public ::testing::Test {
  protected:
    ProtocolTestHost host;
    CPaProtocol protocol;  // never started: Log works before Init too
};

TEST_F(LogTest, WithoutAnRtuObjectTheRtuNumberIsOne) {
    protocol.Log(3, "RTU[%d] ready", 9);
    const auto lines = host.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rtuNumber, 1);
    EXPECT_EQ(lines[0].level, 3u);
    EXPECT_EQ(lines[0].text, "RTU[9] ready");
}

TEST_F(LogTest, PassesTheLineAndLevelUnchangedWithTheRtuNumber) {
    CountingRtu& rtu = host.AddRtu(70001);
    ProtocolTesting::State(protocol).rtu = &rtu;
    // A server text holding '%' is a value, never a format.
    const std::string serverText = "100% %s %d %n done";
    // "失败理由：" and "代码：" in GBK, as the refusal formats hold them.
    const std::string gbkFormat =
        "RTU[%d] regappid occured error, \xCA\xA7\xB0\xDC\xC0\xED\xD3\xC9\xA3\xBA%s, "
        "\xB4\xFA\xC2\xEB\xA3\xBA%d";
    protocol.Log(1, "%s", serverText.c_str());
    protocol.Log(1, gbkFormat.c_str(), 70001, "\xB4\xED", -2);
    protocol.Log(250, "level %u", 250u);

    const auto lines = host.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, serverText);
    EXPECT_EQ(lines[1].text,
              "RTU[70001] regappid occured error, \xCA\xA7\xB0\xDC\xC0\xED\xD3\xC9\xA3\xBA"
              "\xB4\xED, \xB4\xFA\xC2\xEB\xA3\xBA-2");
    EXPECT_EQ(lines[2].level, 250u);
    for (const LogLine& line : lines) EXPECT_EQ(line.rtuNumber, 70001);
    EXPECT_EQ(lines[0].level, 1u);
}

TEST_F(LogTest, AnEmptyLineWritesNothingButStillAsksTheRtu) {
    CountingRtu& rtu = host.AddRtu(2);
    ProtocolTesting::State(protocol).rtu = &rtu;
    protocol.Log(1, "%s", "");
    protocol.Log(4, "%s%s", "", "");
    EXPECT_TRUE(host.Lines().empty());
    EXPECT_EQ(rtu.numberAsked, 2);
}

TEST_F(LogTest, AnOverLongLineIsCutWithinTheBuffer) {
    struct Case {
        const char* name;
        std::string value;
        std::string expected;
    };
    const std::string fill(4094, 'a');
    const Case cases[] = {
        {"exactly 4095", std::string(4095, 'b'), std::string(4095, 'b')},
        {"far too long", std::string(100000, 'c'), std::string(4095, 'c')},
        // A GBK character that would lose its second byte at the cut goes whole.
        {"character at the cut", fill + "\xB4\xFA" + "zz", fill},
        {"character before the cut", fill.substr(1) + "\xB4\xFA" + "zz",
         fill.substr(1) + "\xB4\xFA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = host.Lines().size();
        protocol.Log(1, "%s", c.value.c_str());
        const auto lines = host.Lines();
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_EQ(lines.back().text, c.expected);
    }
}

}  // namespace
