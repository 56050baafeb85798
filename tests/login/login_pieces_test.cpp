// The pure pieces of the login: time arithmetic of the schedule, the masked form of a
// secret, the control-character test for tokens, the reply reader and the GBK log texts.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "login/login_reply_testing.h"
#include "login/login_texts.h"
#include "login/masked_secret.h"
#include "protocol/schedule.h"

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

TEST(Schedule, PeriodRunOutIsStrictAndSignedAndWraps) {
    struct Case {
        int32_t now, since, period;
        bool due;
    };
    const Case cases[] = {
        {1000, 1000, 8, false},          // no time at all
        {1008, 1000, 8, false},          // exactly the period: greater than is strict
        {1009, 1000, 8, true},           // one second more
        {999, 1000, 8, true},            // clock set back by a second
        {0, 1000, 8, true},              // clock set back to before the time stamp
        {1700000000, 0, 1296000, true},  // start-up: all time stamps are 0
        {-1, 0, 3600, true},             // the clock's error value: a negative difference
        {kMin, kMax, 8, false},          // wraps to +1 instead of overflowing
        {kMax, kMin, 8, true},           // wraps to -1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.now << " - " << c.since << " vs " << c.period);
        EXPECT_EQ(PeriodRunOut(c.now, c.since, c.period), c.due);
    }
    EXPECT_EQ(SecondsSince(kMin, kMax), 1);
    EXPECT_EQ(SecondsSince(kMax, kMin), -1);
}

TEST(MaskedSecret, ShowsTheLengthOnly) {
    EXPECT_EQ(MaskedSecret(""), "<0 bytes, hidden>");
    EXPECT_EQ(MaskedSecret("5f1c0e2a-secret"), "<15 bytes, hidden>");
    EXPECT_EQ(MaskedSecret(std::string(77, 'x')), "<77 bytes, hidden>");
}

TEST(HasControlCharacter, FlagsBytesBelow0x20And0x7FOnly) {
    const std::pair<std::string, bool> cases[] = {
        {"", false},
        {"abc.DEF-123_~ !", false},
        {"tok\xB4\xFA", false},  // GBK bytes are not control characters
        {std::string("a\0b", 3), true},
        {"a\rb", true},
        {"a\nb", true},
        {"\tabc", true},
        {"abc\x1F", true},
        {"abc\x7F", true},
        {"abc\x80", false},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(HasControlCharacter(text), expected);
    }
}

TEST(ReadLoginReply, ReadsTheFourMembersAndTreatsWrongTypesAsMissing) {
    struct Case {
        const char* text;
        bool parses, success;
        int32_t code;
        const char* message;
        const char* payload;
    };
    const Case cases[] = {
        {R"({"success":true,"code":0,"message":"ok","token":"T1"})", true, true, 0, "ok", "T1"},
        {R"({"success":false,"code":401,"message":"bad appid"})", true, false, 401, "bad appid",
         ""},
        {R"({})", true, false, 0, "", ""},
        {R"({"connect failed, error code: 111":111})", true, false, 0, "", ""},
        {R"([{"success":true,"token":"T1"}])", true, false, 0, "", ""},    // top-level array
        {R"({"success":"true","token":"T1"})", true, false, 0, "", "T1"},  // success as text
        // Numbers and truth values in the texts read as JsonCpp writes them.
        {R"({"success":true,"code":{"a":1},"message":7,"token":987654})", true, true, 0, "7",
         "987654"},
        {R"({"success":true,"message":false,"token":true})", true, true, 0, "false", "true"},
        {R"({"success":true,"message":-1.5,"token":{"t":1}})", true, true, 0, "-1.5", ""},
        {R"({"success":true,"message":[],"token":["T"]})", true, true, 0, "", ""},
        {R"({"success":true,"code":4294967296,"message":null,"token":null})", true, true, 0, "",
         ""},
        {R"({"success":1,"code":-7,"token":"T"})", true, true, -7, "", "T"},
        {"not json", false, false, 0, "", ""},
        {R"({"success":true,"token":"T")", false, false, 0, "", ""},
        {R"("just a string")", false, false, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LoginReply reply;
        EXPECT_EQ(ReadLoginReply(c.text, "token", reply), c.parses);
        if (!c.parses) continue;
        EXPECT_EQ(reply.success, c.success);
        EXPECT_EQ(reply.code, c.code);
        EXPECT_EQ(reply.message, c.message);
        EXPECT_EQ(reply.payload, c.payload);
    }
}

TEST(LoginTexts, ChineseWordsAndColonsAreGbkBytes) {
    // "：" A3 BA, "失败理由" CA A7 B0 DC C0 ED D3 C9, "代码" B4 FA C2 EB.
    const std::string reason = "\xCA\xA7\xB0\xDC\xC0\xED\xD3\xC9";
    const std::string code = "\xB4\xFA\xC2\xEB";
    const std::string colon = "\xA3\xBA";
    EXPECT_EQ(std::string(kRegAppIdSuccessFormat), "regappid success, regappid" + colon + "%s");
    EXPECT_EQ(std::string(kTokenSuccessFormat), "success_tokenid" + colon + "%s");
    EXPECT_EQ(std::string(kRegAppIdRefusalFormat),
              "RTU[%d] regappid occured error, " + reason + colon + "%s, " + code + colon + "%d");
    EXPECT_EQ(std::string(kTokenRefusalFormat),
              "RTU[%d] gettoken occured error, " + reason + colon + "%s, " + code + colon + "%d");
}

}  // namespace
