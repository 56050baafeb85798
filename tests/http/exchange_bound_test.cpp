// Exchanges that get no usable reply and so run to the 8-second bound. Each case is its own
// test, so that the runner can wait them out side by side.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "http/http_connection.h"
#include "pa/header_texts.h"
#include "pa/http_request.h"
#include "tests/http/timed_exchange.h"
#include "tests/support/raw_tcp_server.h"

namespace {

std::string ChunkedReply(const std::string& body) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx", body.size());
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" +
           body + "\r\n0\r\n\r\n";
}

std::string ReplyWithLength(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct BoundCase {
    const char* name;
    std::function<RawTcpServer::Script()> script;
    std::string url;  // "{base}" stands for "http://127.0.0.1:PORT"
    bool connects;    // whether the exchange reaches the server at all
};

const BoundCase kBoundCases[] = {
    {"NoContentReply", [] { return RawTcpServer::Answer("HTTP/1.1 204 No Content\r\n\r\n"); },
     "{base}/manual/api/pa/zones", true},
    {"EmptyBodyReply", [] { return RawTcpServer::Answer(ReplyWithLength("")); },
     "{base}/manual/api/pa/zones", true},
    {"SilentServer", [] { return RawTcpServer::Silent(); }, "{base}/manual/api/pa/zones", true},
    {"ClosesAfterTheRequest", [] { return RawTcpServer::CloseAfterRequest(); },
     "{base}/manual/api/pa/zones", true},
    {"ClosesAtOnce", [] { return RawTcpServer::CloseAtOnce(); }, "{base}/manual/api/pa/zones",
     true},
    {"ClosesInTheMiddleOfTheBody",
     [] { return RawTcpServer::Answer("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n{\"succ"); },
     "{base}/manual/api/pa/zones", true},
    {"ReplyOverTheCapByLength",
     [] { return RawTcpServer::Answer(ReplyWithLength(std::string(kMaxReplyBodyBytes + 1, 'a'))); },
     "{base}/manual/api/pa/zones", true},
    {"ReplyOverTheCapChunked",
     [] { return RawTcpServer::Answer(ChunkedReply(std::string(kMaxReplyBodyBytes + 1, 'a'))); },
     "{base}/manual/api/pa/zones", true},
    {"HttpsUrl", [] { return RawTcpServer::Silent(); }, "https://127.0.0.1:{port}/auth/regappid",
     false},
    {"UnparseableUrl", [] { return RawTcpServer::Silent(); },
     "http://127.0.0.1:99999/auth/regappid", false},
};

// Names the case in test output, in place of a dump of its bytes.
void PrintTo(const BoundCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

std::string Expand(std::string url, const RawTcpServer& server) {
    const auto replace = [&](const std::string& placeholder, const std::string& value) {
        const size_t at = url.find(placeholder);
        if (at != std::string::npos) url.replace(at, placeholder.size(), value);
    };
    replace("{base}", server.BaseUrl());
    replace("{port}", std::to_string(server.Port()));
    return url;
}

class ExchangeBound : public testing::TestWithParam<BoundCase> {};

TEST_P(ExchangeBound, EndsWithoutReplyAfterSevenToNineSeconds) {
    const BoundCase& boundCase = GetParam();
    RawTcpServer server(boundCase.script());

    const TimedOutcome outcome =
        TimedExchange(Expand(boundCase.url, server), TokenHeaders("t"), "");
    EXPECT_EQ(outcome.result, kHttpNoReply);
    EXPECT_EQ(outcome.reply, "");
    EXPECT_GE(outcome.elapsed, kBoundAtLeast);
    EXPECT_LE(outcome.elapsed, kBoundAtMost);
    EXPECT_EQ(server.ConnectionCount(), boundCase.connects ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(NoReply, ExchangeBound, testing::ValuesIn(kBoundCases),
                         [](const testing::TestParamInfo<BoundCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
