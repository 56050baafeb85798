// The simulator's log lines: one line whatever the bytes, secrets masked.

#include "tools/pa-sim/request_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>

#include "tools/pa-sim/login_registry.h"

namespace {

TEST(RequestLog, ControlBytesAndBrokenUtf8AreEscapedSoALineStaysOneLine) {
    // Line breaks and tabs become their two-character escapes, other control bytes \x and two hex
    // digits. DEL, 0x7f, counts as a control byte too.
    EXPECT_EQ(EscapeForLine("a\r\nb\tc\x01\x7f"), "a\\r\\nb\\tc\\x01\\x7f");
    // A complete three-byte character passes unchanged. 0xff cannot start a character and E4 B8 is
    // one cut short, so these bytes are escaped one by one.
    EXPECT_EQ(EscapeForLine("\xE4\xB8\x80 \xff\xE4\xB8"), "\xE4\xB8\x80 \\xff\\xe4\\xb8");
    // The length is given because a plain C string would end at the zero byte.
    EXPECT_EQ(EscapeForLine(std::string("a\0b", 3)), "a\\x00b");
    // With a limit of 4, ten bytes leave 10 - 4 = 6 to be counted.
    EXPECT_EQ(EscapeForLine(std::string(10, 'x'), 4), "xxxx...(6 more bytes)");
}

TEST(RequestLog, ALineShowsMethodTargetHeadersBodyAndOutcome) {
    RequestRecord record{"DELETE",
                         "/manual/api/pa/stop_mic",
                         {{"Content-Length", "23"}, {"Content-Type", "application/json"}},
                         "{\"call_station_id\":301}\n"};
    EXPECT_EQ(FormatRequestLine(record, "200 {}"),
              "DELETE /manual/api/pa/stop_mic [Content-Length: 23] [Content-Type: "
              "application/json] body={\"call_station_id\":301}\\n -> 200 {}");
    record.body.clear();
    EXPECT_EQ(FormatRequestLine(record, "x"),
              "DELETE /manual/api/pa/stop_mic [Content-Length: 23] [Content-Type: "
              "application/json] no body -> x");
}

TEST(RequestLog, TokenHeaderCredentialsAndIdsInTheBodyAreMasked) {
    // The mask shows the length of what it hides, here 64 and 32. "Basic dTpw" gives 10, as the
    // scheme word and the space are hidden along with the rest.
    const std::string token(64, 'f');
    const std::string appId(32, 'e');
    RequestRecord record{"POST",
                         "/auth/gettoken",
                         {{"accesstokenthird", token}, {"Authorization", "Basic dTpw"}},
                         "{\"appid\":\"" + appId + "\",\"timeKey\":1700000000}\n"};
    // Changes the record in place, so it has to run before the line is formatted.
    MaskRecordSecrets(record);
    EXPECT_EQ(FormatRequestLine(record, "-"),
              "POST /auth/gettoken [accesstokenthird: <hidden 64>] [Authorization: <hidden "
              "10>] body={\"appid\":\"<hidden 32>\",\"timeKey\":1700000000}\\n -> -");
}

TEST(RequestLog, AShortIdIsMaskedOnlyWhereItStands) {
    // The id "1" is also the value of timeKey. Replacing the text wherever it occurs would spoil
    // that number as well.
    RequestRecord record{"POST", "/auth/gettoken", {}, "{\"appid\":\"1\",\"timeKey\":1}"};
    MaskRecordSecrets(record);
    EXPECT_EQ(record.body, "{\"appid\":\"<hidden 1>\",\"timeKey\":1}");
}

TEST(RequestLog, AnIdWrittenInAnotherEscapingHidesTheWholeBody) {
    // "\u0061" is "a": the body cannot be masked in place, so none of it is shown.
    RequestRecord record{"POST", "/auth/gettoken", {}, "{\"appid\":\"\\u0061bc\"}"};
    MaskRecordSecrets(record);
    // The 20 bytes are those of the body as sent, in which the escape alone takes six.
    EXPECT_EQ(record.body, "(body hidden: 20 bytes)");
}

TEST(RequestLog, BodiesThatAreNotJsonAreLeftToTheGrantMasking) {
    // A real registry is needed, since its MaskSecrets recognises the ids it has handed out. This
    // body is no JSON, so the id has no member to be found by and is masked in the finished line
    // instead.
    LoginRegistry registry(LoginSettings{});
    Json::Value body(Json::objectValue);
    body["authName"] = "vkad";
    body["userNum"] = 5806;
    const std::string appId = registry.RegAppId(body)["regappid"].asString();
    RequestRecord record{"POST", "/auth/gettoken", {}, "appid=" + appId};
    MaskRecordSecrets(record);
    EXPECT_EQ(registry.MaskSecrets(FormatRequestLine(record, "-")),
              "POST /auth/gettoken body=appid=<hidden 32> -> -");
}

TEST(RequestLog, TheLogWritesWholeLinesWithTheChosenStamp) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&text, &size);
    ASSERT_NE(stream, nullptr);
    {
        // The three logs write to one stream in turn. They do not own it: it is still open for the
        // next log and is closed below.
        SimLog none(TimestampStyle::None, stream);
        none.Line("one");
        SimLog elapsed(TimestampStyle::Elapsed, stream);
        elapsed.Line("two");
        SimLog clock(TimestampStyle::Clock, stream);
        clock.Line("three");
    }
    // Closing brings text and size up to date, so it must come before they are read. The buffer
    // then belongs to the caller and is freed with free().
    std::fclose(stream);
    const std::string written(text, size);
    std::free(text);
    // The elapsed stamp must stay below 0.1 s. regex_match covers the whole text, so a stray or
    // torn line fails as well.
    const std::regex expected(
        "one\n\\+0\\.0[0-9][0-9] two\n[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3} three\n");
    EXPECT_TRUE(std::regex_match(written, expected)) << written;
}

}  // namespace
