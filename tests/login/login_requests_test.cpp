// The registration and the token request: the bytes they send (members left out included),
// the lines they log for refusals and grants, and the grants they do not take.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/pa_protocol_testing.h"
#include "tests/support/http_test_server.h"
#include "tests/support/protocol_rig.h"
#include "tests/support/raw_tcp_server.h"

namespace {

// GBK: "失败理由：", "代码：" and "：".
const std::string kReason = "\xCA\xA7\xB0\xDC\xC0\xED\xD3\xC9\xA3\xBA";
const std::string kCode = "\xB4\xFA\xC2\xEB\xA3\xBA";
const std::string kColon = "\xA3\xBA";

// Not JSON: the request is answered, and nothing more is logged.
constexpr char kPlainTextReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbusy";

// The 7 is the number that the "RTU[7]" texts and the reports {7, 1, 1} carry too, so an expected
// line fixes number, level and text at once.
LogLine Line(unsigned level, std::string text) {
    return {7, level, std::move(text)};
}

// Gives the whole POST request byte for byte, because the tests compare raw bytes: the order of
// the headers and the missing space after "Content-Type:" count. The length is taken from the
// body, so "null\n" gives Content-Length: 5.
std::string Request(const std::string& path, const std::string& host, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: " + host +
           "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nContent-Type:application/json\r\n\r\n" + body;
}

struct BodyCase {
    const char* name;
    bool registration;  // else the token request
    std::string text;   // authName or appid
    int32_t number;     // userNum or timeKey
    std::string body;
    std::vector<LogLine> lines;
};

// gtest prints a parameter with this operator; without it a failing case would show the struct's
// raw bytes instead of its name.
std::ostream& operator<<(std::ostream& out, const BodyCase& c) {
    return out << c.name;
}

// Text is left out when it is empty and a number when it is below zero, so 0 is still sent. Each
// member left out costs one line at level 4, the text's before the number's. With both left out
// the body is the JSON value null, not an empty object.
const BodyCase kBodyCases[] = {
    {"RegBoth", true, "vkad", 5806, "{\"authName\":\"vkad\",\"userNum\":5806}\n", {}},
    {"RegNoName", true, "", 5806, "{\"userNum\":5806}\n", {Line(4, "authName is NULL!")}},
    {"RegUserZero", true, "vkad", 0, "{\"authName\":\"vkad\",\"userNum\":0}\n", {}},
    {"RegUserNegative", true, "vkad", -1, "{\"authName\":\"vkad\"}\n", {Line(4, "userNum < 0!")}},
    {"RegNeither", true, "", -1, "null\n", {Line(4, "authName is NULL!"), Line(4, "userNum < 0!")}},
    {"TokenBoth",
     false,
     "app-0001",
     1700000000,
     "{\"appid\":\"app-0001\",\"timeKey\":1700000000}\n",
     {}},
    {"TokenNoAppId",
     false,
     "",
     1700000000,
     "{\"timeKey\":1700000000}\n",
     {Line(4, "app_id is NULL!")}},
    {"TokenTimeZero", false, "app-0001", 0, "{\"appid\":\"app-0001\",\"timeKey\":0}\n", {}},
    // -1 is what the calendar clock answers when it fails.
    {"TokenTimeNegative",
     false,
     "app-0001",
     -1,
     "{\"appid\":\"app-0001\"}\n",
     {Line(4, "timeKey < 0!")}},
    {"TokenNeither",
     false,
     "",
     -1,
     "null\n",
     {Line(4, "app_id is NULL!"), Line(4, "timeKey < 0!")}},
};

class LoginBody : public testing::TestWithParam<BodyCase> {};

TEST_P(LoginBody, LeavesOutEmptyAndNegativeMembersAndStillPosts) {
    const BodyCase& c = GetParam();
    // The raw server keeps the request as it came in, which the byte comparison below needs. Its
    // reply is no JSON, so no grant or refusal line mixes with the lines about left-out members.
    RawTcpServer server(RawTcpServer::Answer(kPlainTextReply));
    ProtocolRig rig(server.BaseAddress());
    CPaProtocol& protocol = rig.Bare();

    if (c.registration) {
        protocol.RegAppId(c.text, c.number);
    } else {
        protocol.GetToken(c.text, c.number);
    }

    const auto received = server.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], Request(c.registration ? "/auth/regappid" : "/auth/gettoken",
                                   server.BaseAddress(), c.body));
    EXPECT_EQ(rig.recorder.Lines(), c.lines);
    // One report for one request, also when a member was left out. The last 1 goes with an
    // answered request; the pacing tests expect 0 there when the connection is refused.
    EXPECT_EQ(rig.recorder.Reports(), (std::vector<SinkReport>{{7, 1, 1}}));
}

// The case name becomes part of the test name, so it must be unique in its table and keep to
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Members, LoginBody, testing::ValuesIn(kBodyCases),
                         [](const testing::TestParamInfo<BodyCase>& param) {
                             return std::string(param.param.name);
                         });

struct RefusalCase {
    const char* name;
    bool registration;
    std::string reply;
    std::string message;  // as logged
    int code;
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) {
    return out << c.name;
}

// None of these replies holds a top-level "success" that is the truth value true, and that alone
// makes them refusals: a missing member, the text "yes" and an array around a granting object
// count the same as false.
const RefusalCase kRefusalCases[] = {
    {"RegWithReasonAndCode", true, R"({"success":false,"code":7,"message":"name unknown"})",
     "name unknown", 7},
    {"RegSuccessMissing", true, R"({"code":3,"message":"no verdict"})", "no verdict", 3},
    {"RegBareRefusal", true, R"({"success":false})", "", 0},
    // GBK text from the server passes through untouched.
    {"RegGbkMessage", true, "{\"success\":false,\"code\":12,\"message\":\"\xC3\xFB\xB3\xC6\"}",
     "\xC3\xFB\xB3\xC6", 12},
    {"TokenWithReasonAndCode", false, R"({"success":false,"code":401,"message":"appid expired"})",
     "appid expired", 401},
    // A message is a value, never a format.
    {"TokenPercentMessage", false, R"({"success":false,"code":-5,"message":"%s%n%d"})", "%s%n%d",
     -5},
    // Wrong types read as missing: "yes" is no truth value, "9" no number; a number or truth
    // value in "message" reads as its text, an array, object or null as missing.
    {"TokenWrongTypes", false, R"({"success":"yes","code":"9","message":5,"token":"t"})", "5", 0},
    {"RegMessageTrue", true, R"({"success":false,"code":3,"message":true})", "true", 3},
    {"RegMessageArray", true, R"({"success":false,"code":3,"message":["m"]})", "", 3},
    {"TokenMessageNull", false, R"({"success":false,"code":3,"message":null})", "", 3},
    {"TokenCodeOutOfRange", false, R"({"success":false,"code":4294967296,"message":"big"})", "big",
     0},
    {"TokenTopLevelArray", false, R"([{"success":true,"token":"t"}])", "", 0},
};

class LoginRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(LoginRefusal, LogsReasonAndCodeAtLevelOneAndAsksForRegistration) {
    const RefusalCase& c = GetParam();
    HttpTestServer server;
    const char* path = c.registration ? "/auth/regappid" : "/auth/gettoken";
    server.Reply("POST", path, 200, c.reply);
    ProtocolRig rig(server.BaseAddress());
    CPaProtocol& protocol = rig.Bare();
    ProtocolTesting::State(protocol).needRegister = 0;
    ProtocolTesting::State(protocol).needToken = 0;

    if (c.registration) {
        protocol.RegAppId("vkad", 5806);
    } else {
        protocol.GetToken("app-0001", 1700000000);
    }

    const std::string operation = c.registration ? "regappid" : "gettoken";
    EXPECT_EQ(
        rig.recorder.Lines(),
        (std::vector<LogLine>{Line(1, "RTU[7] " + operation + " occured error, " + kReason +
                                          c.message + ", " + kCode + std::to_string(c.code))}));
    EXPECT_EQ(ProtocolTesting::State(protocol).needRegister, 1);
    EXPECT_EQ(ProtocolTesting::State(protocol).needToken, 1);
    EXPECT_EQ(protocol.RegAppIdCopy(), "");
    EXPECT_EQ(protocol.Token(), "");
}

INSTANTIATE_TEST_SUITE_P(Replies, LoginRefusal, testing::ValuesIn(kRefusalCases),
                         [](const testing::TestParamInfo<RefusalCase>& param) {
                             return std::string(param.param.name);
                         });

// Searches for a part of the text, so a secret inside a longer line is found too. An empty secret
// would match the first line, since find gives 0 for it; with no lines the answer is false.
bool AnyLineHolds(const std::vector<LogLine>& lines, const std::string& secret) {
    for (const LogLine& line : lines) {
        if (line.text.find(secret) != std::string::npos) return true;
    }
    return false;
}

TEST(LoginSecrets, GrantedIdAndTokenAreLoggedByLengthOnly) {
    // The expected lines below hold the lengths of these two texts, 19 and 23 bytes, and must
    // change with them.
    const std::string appId = "APPID-6b1f0e9c-4d2a";
    const std::string token = "TOKEN-93ac51d7e0b2-88f1";
    HttpTestServer server;
    server.Reply("POST", "/auth/regappid", 200,
                 R"({"success":true,"code":0,"message":"ok","regappid":")" + appId + "\"}");
    server.Reply("POST", "/auth/gettoken", 200,
                 R"({"success":true,"code":0,"message":"ok","token":")" + token + "\"}");
    ProtocolRig rig(server.BaseAddress());
    CPaProtocol& protocol = rig.Bare();

    protocol.RegAppId("vkad", 5806);
    // The id granted by the call before is the argument here, so the order of the two calls
    // matters.
    protocol.GetToken(protocol.RegAppIdCopy(), 1700000000);

    EXPECT_EQ(
        rig.recorder.Lines(),
        (std::vector<LogLine>{Line(1, "regappid success, regappid" + kColon + "<19 bytes, hidden>"),
                              Line(1, "success_tokenid" + kColon + "<23 bytes, hidden>")}));
    EXPECT_FALSE(AnyLineHolds(rig.recorder.Lines(), appId));
    EXPECT_FALSE(AnyLineHolds(rig.recorder.Lines(), token));
    // The id went out in the token request's body, and the token was stored.
    EXPECT_EQ(server.RequestsTo("/auth/gettoken").at(0).body,
              "{\"appid\":\"" + appId + "\",\"timeKey\":1700000000}\n");
    // A failing EXPECT_TRUE prints the expression, where EXPECT_EQ would print both texts.
    EXPECT_TRUE(protocol.RegAppIdCopy() == appId);
    EXPECT_TRUE(protocol.Token() == token);
}

TEST(LoginSecrets, GrantsWithoutTheirValueStoreEmptyTexts) {
    HttpTestServer server;
    server.Reply("POST", "/auth/regappid", 200, R"({"success":true})");
    server.Reply("POST", "/auth/gettoken", 200, R"({"success":true})");
    server.Reply("GET", "/manual/api/pa/call_stations", 200, R"({"success":true})");
    ProtocolRig rig(server.BaseAddress());
    CPaProtocol& protocol = rig.Bare();
    {
        std::lock_guard<std::mutex> lock(ProtocolTesting::State(protocol).stateMutex);
        ProtocolTesting::State(protocol).regAppId = "app-old";
        ProtocolTesting::State(protocol).token = "tok-old";
    }

    protocol.RegAppId("vkad", 5806);
    protocol.GetToken(protocol.RegAppIdCopy(), 1700000000);
    protocol.QueryCallStations();

    EXPECT_EQ(
        rig.recorder.Lines(),
        (std::vector<LogLine>{Line(1, "regappid success, regappid" + kColon + "<0 bytes, hidden>"),
                              Line(4, "app_id is NULL!"),
                              Line(1, "success_tokenid" + kColon + "<0 bytes, hidden>")}));
    EXPECT_EQ(ProtocolTesting::State(protocol).requestHeaders,
              "Content-Type:application/json\r\nAccessTokenThird:\r\n");
    EXPECT_EQ(protocol.RegAppIdCopy(), "");
    EXPECT_EQ(protocol.Token(), "");
}

// The header line of an empty token has nothing after its colon, and still goes out.
TEST(LoginSecrets, AnEmptyTokenGoesOutAsAnEmptyHeaderLine) {
    RawTcpServer server(RawTcpServer::Answer(kPlainTextReply));
    ProtocolRig rig(server.BaseAddress());
    CPaProtocol& protocol = rig.Bare();

    protocol.QueryCallStations();

    const auto received = server.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0],
              "GET /manual/api/pa/call_stations HTTP/1.1\r\nHost: " + server.BaseAddress() +
                  "\r\nContent-Length: 0\r\nContent-Type:application/json\r\n"
                  "AccessTokenThird:\r\n\r\n");
}

struct RefusedTokenCase {
    const char* name;
    std::string jsonToken;  // as written inside the JSON string
};

std::ostream& operator<<(std::ostream& out, const RefusedTokenCase& c) {
    return out << c.name;
}

// The cases touch both ends of the low control range, 0x00 and 0x1F, and the single 0x7F above the
// printable characters. With Nul the text goes on after the zero byte, so a check that stopped
// there would see a plain "tok".
const RefusedTokenCase kRefusedTokens[] = {
    {"CarriageReturnLineFeed", R"(tok\r\nX-Injected: 1)"},
    {"LineFeed", R"(tok\nX-Injected: 1)"},
    {"CarriageReturn", R"(tok\rX)"},
    {"Tab", R"(tok\tX)"},
    {"Nul", R"(tok\u0000X)"},
    {"Unit", R"(tok\u001fX)"},
    {"Delete", R"(tok\u007fX)"},
};

class RefusedToken : public testing::TestWithParam<RefusedTokenCase> {};

// A granted token goes into a header line; one with a control character could end that line
// and add lines of the server's choosing, so it is refused like a refusal of the server.
TEST_P(RefusedToken, IsNotStoredAndSendsTheLoopBackToRegistration) {
    HttpTestServer server;
    server.Reply("POST", "/auth/gettoken", 200,
                 R"({"success":true,"token":")" + GetParam().jsonToken + "\"}");
    server.Reply("GET", "/manual/api/pa/call_stations", 200, R"({"success":true,"result":[]})");
    ProtocolRig rig(server.BaseAddress());
    CPaProtocol& protocol = rig.Bare();
    {
        std::lock_guard<std::mutex> lock(ProtocolTesting::State(protocol).stateMutex);
        ProtocolTesting::State(protocol).token = "tok-old";
    }
    ProtocolTesting::State(protocol).needRegister = 0;

    protocol.GetToken("app-0001", 1700000000);

    EXPECT_EQ(ProtocolTesting::State(protocol).needRegister, 1);
    EXPECT_EQ(ProtocolTesting::State(protocol).needToken, 1);
    EXPECT_EQ(protocol.Token(), "tok-old");
    EXPECT_EQ(rig.recorder.Reports(), (std::vector<SinkReport>{{7, 1, 1}}));
    EXPECT_EQ(rig.recorder.Lines(),
              (std::vector<LogLine>{Line(4,
                                         "RTU[7] gettoken: the granted token holds control "
                                         "characters and was refused")}));

    // The polls go on with the token held before.
    protocol.QueryCallStations();
    const auto polls = server.RequestsTo("/manual/api/pa/call_stations");
    ASSERT_EQ(polls.size(), 1u);
    EXPECT_EQ(polls[0].Header("AccessTokenThird"), "tok-old");
    EXPECT_FALSE(polls[0].HasHeader("X-Injected"));
}

INSTANTIATE_TEST_SUITE_P(ControlCharacters, RefusedToken, testing::ValuesIn(kRefusedTokens),
                         [](const testing::TestParamInfo<RefusedTokenCase>& param) {
                             return std::string(param.param.name);
                         });

// A secret longer than 4096 bytes is refused like a token with a control character: the
// transport would refuse every request that carries it, and a login that can never work
// must not be kept. 4096 bytes are still taken.
TEST(OverLongSecret, IsRefusedAndSendsTheLoopBackToRegistration) {
    for (const bool registration : {true, false}) {
        for (const size_t length : {size_t{4096}, size_t{4097}, size_t{100000}}) {
            SCOPED_TRACE(std::string(registration ? "application id of " : "token of ") +
                         std::to_string(length));
            const std::string secret(length, registration ? 'a' : 't');
            HttpTestServer server;
            const char* path = registration ? "/auth/regappid" : "/auth/gettoken";
            server.Reply("POST", path, 200,
                         std::string(R"({"success":true,")") +
                             (registration ? "regappid" : "token") + "\":\"" + secret + "\"}");
            ProtocolRig rig(server.BaseAddress());
            CPaProtocol& protocol = rig.Bare();
            ProtocolTesting::State(protocol).needRegister = 0;
            if (registration) {
                protocol.RegAppId("vkad", 5806);
            } else {
                protocol.GetToken("app-0001", 1700000000);
            }
            const bool taken = length <= 4096;
            EXPECT_EQ(registration ? protocol.RegAppIdCopy() : protocol.Token(),
                      taken ? secret : "");
            EXPECT_EQ(ProtocolTesting::State(protocol).needToken, registration || !taken ? 1 : 0);
            EXPECT_EQ(ProtocolTesting::State(protocol).needRegister, taken ? 0 : 1);
            const std::string refused =
                registration ? "RTU[7] regappid: the granted application id is longer than "
                               "4096 bytes and was refused"
                             : "RTU[7] gettoken: the granted token is longer than 4096 bytes "
                               "and was refused";
            ASSERT_EQ(rig.recorder.Lines().size(), 1u);
            if (!taken) {
                EXPECT_EQ(rig.recorder.Lines()[0], Line(4, refused));
            }
            EXPECT_EQ(rig.recorder.Reports(), (std::vector<SinkReport>{{7, 1, 1}}));
        }
    }
}

TEST(AcceptedToken, OfAnyLengthAndWithBytesAbove0x7FIsSentWhole) {
    const std::string tokens[] = {std::string(77, 'a'), std::string(78, 'b'), std::string(600, 'c'),
                                  "tok-\xC3\xA9-\xB4\xFA"};
    for (const std::string& token : tokens) {
        SCOPED_TRACE(token.size());
        HttpTestServer server;
        server.Reply("POST", "/auth/gettoken", 200, R"({"success":true,"token":")" + token + "\"}");
        server.Reply("GET", "/manual/api/pa/zones", 200, R"({"success":true,"result":[]})");
        ProtocolRig rig(server.BaseAddress());
        CPaProtocol& protocol = rig.Bare();
        ProtocolTesting::State(protocol).needRegister = 0;

        protocol.GetToken("app-0001", 1700000000);
        EXPECT_EQ(ProtocolTesting::State(protocol).needToken, 0);
        protocol.QueryZones();

        EXPECT_EQ(ProtocolTesting::State(protocol).requestHeaders,
                  "Content-Type:application/json\r\nAccessTokenThird:" + token + "\r\n");
        const auto polls = server.RequestsTo("/manual/api/pa/zones");
        ASSERT_EQ(polls.size(), 1u);
        EXPECT_EQ(polls[0].Header("AccessTokenThird"), token);
    }
}

}  // namespace
