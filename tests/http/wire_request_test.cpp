// The exact bytes each kind of request puts on the wire.

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "pa/header_texts.h"
#include "pa/http_request.h"
#include "tests/support/raw_tcp_server.h"

namespace {

// Sends each row of a table through HttpRequest to a local server and compares everything the
// server received with the expected bytes, so header order, spacing and line ends count as much as
// content. The server's port is known only at run time, so rows carry a placeholder that WithHost
// fills in, both in the URL and in the expected request. A separate test checks that connections
// are not reused between exchanges.
constexpr char kShortReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";

// `headers` is passed on as it stands, while `url` and `wire` go through WithHost first, so the
// placeholder has no meaning in `headers` or `body`.
struct WireCase {
    const char* name;
    std::string url;  // "{host}" stands for "127.0.0.1:PORT"
    std::string headers;
    std::string body;
    std::string wire;  // "{host}" as above
};

// Names the case in test output, in place of a dump of its bytes.
void PrintTo(const WireCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

std::string WithHost(std::string text, const std::string& host) {
    const std::string placeholder = "{host}";
    for (size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + host.size())) {
        text.replace(at, placeholder.size(), host);
    }
    return text;
}

// This and kLongToken must stay above kWireCases: the table copies them while it is being built,
// and objects in one file are initialised in the order they are defined.
const std::string kToken = "Content-Type:application/json\r\nAccessTokenThird:tk-7f3a\r\n";
// Parentheses matter: they give 300 times 'T', while braces would give a string of two characters.
const std::string kLongToken(300, 'T');

// The rows pin how the method is chosen: an empty body gives GET, a body gives POST, and a body
// sent to a path ending in "/stop_mic" gives DELETE. "stop" elsewhere in the URL changes nothing.
// Content-Length counts the final newline: {"call_station_id":3} has 21 characters, so 22 is sent.
// User information leaves the URL and becomes an Authorization line ahead of the caller's headers,
// and a fragment such as "#part" is not sent.
const WireCase kWireCases[] = {
    {"StopMicIsDeleteWithBodyAndLength", "http://{host}/manual/api/pa/stop_mic", kToken,
     "{\"call_station_id\":3}\n",
     "DELETE /manual/api/pa/stop_mic HTTP/1.1\r\nHost: {host}\r\nContent-Length: 22\r\n"
     "Content-Type:application/json\r\nAccessTokenThird:tk-7f3a\r\n\r\n"
     "{\"call_station_id\":3}\n"},
    {"StartMicIsPost", "http://{host}/manual/api/pa/start_mic", kToken,
     "{\"call_station_id\":3,\"subsystem_ids\":[11],\"zone_ids\":[1,2]}\n",
     "POST /manual/api/pa/start_mic HTTP/1.1\r\nHost: {host}\r\nContent-Length: 60\r\n"
     "Content-Type:application/json\r\nAccessTokenThird:tk-7f3a\r\n\r\n"
     "{\"call_station_id\":3,\"subsystem_ids\":[11],\"zone_ids\":[1,2]}\n"},
    {"DirectoryPollIsGetWithLengthZero", "http://{host}/manual/api/pa/call_stations", kToken, "",
     "GET /manual/api/pa/call_stations HTTP/1.1\r\nHost: {host}\r\nContent-Length: 0\r\n"
     "Content-Type:application/json\r\nAccessTokenThird:tk-7f3a\r\n\r\n"},
    {"NullBodyIsPostOfFiveBytes", "http://{host}/auth/regappid", kPlainHeaders, "null\n",
     "POST /auth/regappid HTTP/1.1\r\nHost: {host}\r\nContent-Length: 5\r\n"
     "Content-Type:application/json\r\n\r\nnull\n"},
    {"UserInformationBecomesBasicAuthorization", "http://admin:s3cret@{host}/auth/regappid",
     kPlainHeaders, "{\"authName\":\"vkad\",\"userNum\":5806}\n",
     "POST /auth/regappid HTTP/1.1\r\nHost: {host}\r\nContent-Length: 35\r\n"
     "Authorization: Basic YWRtaW46czNjcmV0\r\nContent-Type:application/json\r\n\r\n"
     "{\"authName\":\"vkad\",\"userNum\":5806}\n"},
    {"StopInUserInformationStaysPost", "http://stop:stop@{host}/auth/gettoken", kPlainHeaders,
     "{\"appid\":\"a1\",\"timeKey\":60}\n",
     "POST /auth/gettoken HTTP/1.1\r\nHost: {host}\r\nContent-Length: 28\r\n"
     "Authorization: Basic c3RvcDpzdG9w\r\nContent-Type:application/json\r\n\r\n"
     "{\"appid\":\"a1\",\"timeKey\":60}\n"},
    {"StopInPathPrefixStaysGet", "http://{host}/stop/manual/api/pa/zones", kToken, "",
     "GET /stop/manual/api/pa/zones HTTP/1.1\r\nHost: {host}\r\nContent-Length: 0\r\n"
     "Content-Type:application/json\r\nAccessTokenThird:tk-7f3a\r\n\r\n"},
    {"StopInPathPrefixStaysPost", "http://{host}/nonstop/manual/api/pa/start_mic", kToken,
     "{\"call_station_id\":1}\n",
     "POST /nonstop/manual/api/pa/start_mic HTTP/1.1\r\nHost: {host}\r\nContent-Length: 22\r\n"
     "Content-Type:application/json\r\nAccessTokenThird:tk-7f3a\r\n\r\n"
     "{\"call_station_id\":1}\n"},
    {"StopMicBehindStopPrefixIsDelete", "http://stop@{host}/stop/manual/api/pa/stop_mic", kToken,
     "null\n",
     "DELETE /stop/manual/api/pa/stop_mic HTTP/1.1\r\nHost: {host}\r\nContent-Length: 5\r\n"
     "Authorization: Basic c3RvcA==\r\n"
     "Content-Type:application/json\r\nAccessTokenThird:tk-7f3a\r\n\r\nnull\n"},
    {"NoPathSendsRootAndKeepsQuery", "http://{host}?probe=1#part", kPlainHeaders, "",
     "GET /?probe=1 HTTP/1.1\r\nHost: {host}\r\nContent-Length: 0\r\n"
     "Content-Type:application/json\r\n\r\n"},
    {"DotSegmentsGoOutAsWritten", "http://{host}/a/../auth/./regappid", kPlainHeaders, "",
     "GET /a/../auth/./regappid HTTP/1.1\r\nHost: {host}\r\nContent-Length: 0\r\n"
     "Content-Type:application/json\r\n\r\n"},
    {"LongTokenIsSentWhole", "http://{host}/manual/api/pa/subsystems", TokenHeaders(kLongToken), "",
     "GET /manual/api/pa/subsystems HTTP/1.1\r\nHost: {host}\r\nContent-Length: 0\r\n"
     "Content-Type:application/json\r\nAccessTokenThird:" +
         kLongToken + "\r\n\r\n"},
    {"EmptyTokenGoesOutAsAnEmptyLine", "http://{host}/manual/api/pa/zones", TokenHeaders(""), "",
     "GET /manual/api/pa/zones HTTP/1.1\r\nHost: {host}\r\nContent-Length: 0\r\n"
     "Content-Type:application/json\r\nAccessTokenThird:\r\n\r\n"},
    // libcurl cannot send a value of blanks only: such a token goes out as an empty one.
    {"BlankTokenGoesOutWithoutItsBlanks", "http://{host}/manual/api/pa/zones",
     TokenHeaders("  \t "), "",
     "GET /manual/api/pa/zones HTTP/1.1\r\nHost: {host}\r\nContent-Length: 0\r\n"
     "Content-Type:application/json\r\nAccessTokenThird:\r\n\r\n"},
    {"EmptyContentTypeGoesOutAndAddsNoOther", "http://{host}/auth/regappid",
     "Content-Type:\r\nX-Blank: \r\n", "null\n",
     "POST /auth/regappid HTTP/1.1\r\nHost: {host}\r\nContent-Length: 5\r\n"
     "Content-Type:\r\nX-Blank:\r\n\r\nnull\n"},
    {"NoExtraHeaders", "http://{host}/auth/gettoken", "", "x",
     "POST /auth/gettoken HTTP/1.1\r\nHost: {host}\r\nContent-Length: 1\r\n\r\nx"},
};

class WireRequest : public testing::TestWithParam<WireCase> {};

// The server is new for each row and its address is read once, so the URL and the expected bytes
// are filled with the same port.
TEST_P(WireRequest, GoesOutByteForByte) {
    const WireCase& wireCase = GetParam();
    RawTcpServer server(RawTcpServer::Answer(kShortReply));
    const std::string host = server.BaseAddress();

    std::string reply;
    EXPECT_EQ(HttpRequest(WithHost(wireCase.url, host), wireCase.headers, wireCase.body, reply),
              kHttpReply);
    // The reply holds the body alone, without status line or headers.
    EXPECT_EQ(reply, "{}");

    const auto received = server.Received();
    // Stops the test before the index below if nothing arrived, and also fails if the request was
    // sent twice.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], WithHost(wireCase.wire, host));
}

// GoogleTest takes the row's name as part of the test's name, so names must be unique and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Requests, WireRequest, testing::ValuesIn(kWireCases),
                         [](const testing::TestParamInfo<WireCase>& param) {
                             return std::string(param.param.name);
                         });

// The table's tests are registered with the prefix "Requests/", so this plain test can use the
// same suite name without a clash.
TEST(WireRequest, EveryExchangeOpensItsOwnConnection) {
    RawTcpServer server(RawTcpServer::Answer(kShortReply));
    for (int turn = 0; turn < 3; ++turn) {
        std::string reply;
        EXPECT_EQ(HttpRequest(server.BaseUrl() + "/auth/regappid", kPlainHeaders, "null\n", reply),
                  kHttpReply);
    }
    // Both counts are needed: three requests over one connection kept open would satisfy the
    // second check but not this one.
    EXPECT_EQ(server.ConnectionCount(), 3u);
    EXPECT_EQ(server.RequestCount(), 3u);
}

}  // namespace
