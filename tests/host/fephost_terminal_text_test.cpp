/*
 * Checks that GBK log text turns into UTF-8 that stays on one terminal line, with control
 * characters and undecodable bytes shown as visible escapes.
 */
#include <gtest/gtest.h>

#include <string>

#include "tools/fephost/terminal_text.h"

namespace {

TEST(FephostTerminalTextTest, GbkBecomesUtf8AndEveryCallStaysOneLine) {
    // Some literals are split because a hex escape takes in every hex digit that follows, and
    // "bad", "5" and "a" begin with one. A backslash is doubled so that it cannot be confused with
    // an escape.
    const struct {
        std::string gbk;
        std::string shown;
    } cases[] = {
        {"RTU[1] Create [rxprocess] thread OK! rxflag=false!",
         "RTU[1] Create [rxprocess] thread OK! rxflag=false!"},
        // "失败理由：" and "代码：" as the plug-in's formats hold them.
        {"\xCA\xA7\xB0\xDC\xC0\xED\xD3\xC9\xA3\xBA"
         "bad, \xB4\xFA\xC2\xEB\xA3\xBA"
         "5",
         "\xE5\xA4\xB1\xE8\xB4\xA5\xE7\x90\x86\xE7\x94\xB1\xEF\xBC\x9A"
         "bad, "
         "\xE4\xBB\xA3\xE7\xA0\x81\xEF\xBC\x9A"
         "5"},
        {"two\nlines\r\tand\x01\x7F", "two\\nlines\\r\\tand\\x01\\x7F"},
        {"back\\slash", "back\\\\slash"},
        {"100% sure", "100% sure"},
        // Bytes that are not GBK: a lone lead byte at the end, and 0xFF.
        {"cut \xB4", "cut \\xB4"},
        {"\xFF"
         "a\xB4\xFA",
         "\\xFF"
         "a\xE4\xBB\xA3"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(GbkToTerminalText(c.gbk), c.shown);
    }
}

// Each two-byte character grows to three, so 6000 bytes become 9000; output limited to the input's
// size would be cut.
TEST(FephostTerminalTextTest, LongTextsConvertWhole) {
    std::string gbk;
    std::string utf8;
    for (int i = 0; i < 3000; ++i) {
        gbk += "\xB4\xFA";
        utf8 += "\xE4\xBB\xA3";
    }
    EXPECT_EQ(GbkToTerminalText(gbk), utf8);
}

TEST(FephostTerminalTextTest, EscapesC1ControlsInUtf8) {
    // C2 85 is the control U+0085 and is escaped; C2 A0 is U+00A0, just past that range, and
    // stays.
    EXPECT_EQ(EscapeControls("a\xC2\x85z\xC2\xA0"), "a\\u0085z\xC2\xA0");
    EXPECT_EQ(EscapeControls("x\xC2"), "x\xC2");
}

}  // namespace
