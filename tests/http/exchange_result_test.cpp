// Results of exchanges that end before the bound: a reply, a refused connection, the reply
// text on entry, the stop flag, and a reply at the size cap.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "http/http_connection.h"
#include "pa/header_texts.h"
#include "pa/http_request.h"
#include "pa/reply_envelope.h"
#include "tests/http/timed_exchange.h"
#include "tests/support/http_test_server.h"
#include "tests/support/raw_tcp_server.h"
#include "tests/support/refusing_address.h"

namespace {

using std::chrono::milliseconds;

// The result says only that a body arrived: 404 and 503 count as kHttpReply just as 200 does, so a
// caller has to learn of a failure from the body.
TEST(ExchangeResult, AnyStatusWithABodyIsAReply) {
    HttpTestServer server;
    for (int status : {200, 201, 400, 404, 500, 503}) {
        SCOPED_TRACE(status);
        const std::string body = "{\"success\":false,\"code\":" + std::to_string(status) + "}";
        server.Reply("POST", "/auth/regappid", status, body);
        const TimedOutcome outcome =
            TimedExchange(server.BaseUrl() + "/auth/regappid", kPlainHeaders, "null\n");
        EXPECT_EQ(outcome.result, kHttpReply);
        EXPECT_EQ(outcome.reply, body);
        // A reply ends the exchange when it arrives; running on to the 8-second bound would fail
        // here.
        EXPECT_LT(outcome.elapsed, milliseconds(2000));
    }
}

TEST(ExchangeResult, RefusedConnectionFailsAtOnceWithTheErrorNumber) {
    RefusingAddress refusing;
    const TimedOutcome outcome =
        TimedExchange(refusing.BaseUrl() + "/auth/regappid", kPlainHeaders, "null\n");
    EXPECT_EQ(outcome.result, kHttpConnectFailed);
    // On Linux 111 is ECONNREFUSED. The failure text takes the place of the server's reply, so a
    // caller can read the cause with the same parser that it uses for an answer.
    EXPECT_EQ(outcome.reply, "{\"connect failed, error code: 111\":111}");
    EXPECT_LT(outcome.elapsed, milliseconds(1000));

    // The text is a JSON object whose key and value carry the number, and no "success".
    Json::Value root;
    ASSERT_TRUE(ParseReply(outcome.reply, root));
    EXPECT_EQ(root.getMemberNames(), std::vector<std::string>{"connect failed, error code: 111"});
    EXPECT_EQ(EnvelopeInt(root, "connect failed, error code: 111"), 111);
    // With no "success" member the envelope counts as unsuccessful, so code that checks only for
    // success handles a refused connection too.
    EXPECT_FALSE(EnvelopeSuccess(root));
}

// Chunk sizes are hexadecimal: b announces the 11 bytes of {"success": and 5 announces true}, then
// the chunk of size 0 ends the body. The reply must be the joined data without any of the framing.
TEST(ExchangeResult, ChunkedReplyArrivesWhole) {
    const std::string chunked =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        "b\r\n{\"success\":\r\n5\r\ntrue}\r\n0\r\n\r\n";
    for (bool dripped : {false, true}) {
        SCOPED_TRACE(dripped ? "dripped over about a second" : "at once");
        // The whole answer is 78 bytes, so 3 bytes every 40 ms make 26 pieces in about a second.
        // The cuts fall inside header lines, size lines and chunk data, so the reader must keep
        // its state between arrivals.
        RawTcpServer server(dripped ? RawTcpServer::Drip(chunked, milliseconds(40), 3)
                                    : RawTcpServer::Answer(chunked));
        const TimedOutcome outcome =
            TimedExchange(server.BaseUrl() + "/manual/api/pa/zones", TokenHeaders("t"), "");
        EXPECT_EQ(outcome.result, kHttpReply);
        EXPECT_EQ(outcome.reply, "{\"success\":true}");
    }
}

// {"success":true,"result":[0,0,...]} with 50,000 elements (100027 bytes), gzip-coded to 163.
const std::string kGzipList(
    "\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\x03\xED\xC2\xA1\x0D\x80\x30\x10\x00"
    "\xC0\x5D\x5E\x57\xA0\xBB\x0A\x41\x35\x75\xA8\x7E\x5F\x11\x76\x67\x0D\xC4"
    "\xE5\xEE\x89\xAC\x31\x66\x66\xF4\xBD\x6A\xB6\x58\x33\xEB\xDE\xD1\xCF\xA3"
    "\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x3F\x75\xBD\x1F\x1D\x2D\x51\xE2\xBB\x86\x01"
    "\x00",
    163);

TEST(ExchangeResult, ACodingThatWasNotAskedForIsNotUndone) {
    // Chunked framing is undone, gzip is not: the reply is the coded bytes, which do not
    // parse, so a few kilobytes on the wire never become a list of megabytes.
    const std::string chunk = kGzipList;
    char size[16];
    // A chunk's size line is hexadecimal, so the 163 coded bytes are announced as a3.
    std::snprintf(size, sizeof size, "%zx", chunk.size());
    const struct {
        const char* name;
        std::string reply;
    } cases[] = {
        {"Transfer-Encoding: gzip, chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" + std::string(size) +
             "\r\n" + chunk + "\r\n0\r\n\r\n"},
        {"Content-Encoding: gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                                       std::to_string(chunk.size()) + "\r\n\r\n" + chunk},
        {"both",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" +
             std::string(size) + "\r\n" + chunk + "\r\n0\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawTcpServer server(RawTcpServer::Answer(c.reply));
        const TimedOutcome outcome =
            TimedExchange(server.BaseUrl() + "/manual/api/pa/zones", TokenHeaders("t"), "");
        // Bytes that do not parse still count as a reply. kHttpReply therefore promises no valid
        // JSON, and the parse has to be checked separately.
        EXPECT_EQ(outcome.result, kHttpReply);
        // The coded bytes contain zeros, so this comparison relies on both strings carrying their
        // length; text cut at the first zero would not match.
        EXPECT_EQ(outcome.reply, kGzipList);
        Json::Value root;
        EXPECT_FALSE(ParseReply(outcome.reply, root));
        // The request asked for no coding.
        ASSERT_EQ(server.Received().size(), 1u);
        EXPECT_EQ(server.Received()[0].find("Accept-Encoding"), std::string::npos);
        EXPECT_EQ(server.Received()[0].find("TE:"), std::string::npos);
    }
}

// With neither a Content-Length nor chunked framing, the close of the connection marks the end of
// the body. That differs from a close before an announced length is reached, which gives no reply
// and runs to the bound.
TEST(ExchangeResult, BodyEndedByTheClosingPeerIsAReply) {
    RawTcpServer server(RawTcpServer::Answer("HTTP/1.1 200 OK\r\n\r\n{\"success\":true}"));
    const TimedOutcome outcome = TimedExchange(server.BaseUrl() + "/auth/gettoken", "", "x");
    EXPECT_EQ(outcome.result, kHttpReply);
    EXPECT_EQ(outcome.reply, "{\"success\":true}");
}

// The result is chosen from the reply text, not from what happened on the connection. A server's
// 200 with this text is therefore reported as kHttpConnectFailed, and the number 5 shows that the
// match is not tied to 111. The text itself still reaches the caller unchanged.
TEST(ExchangeResult, ReplyBodyHoldingTheConnectFailureTextCountsAsFailure) {
    HttpTestServer server;
    const std::string body = "{\"connect failed, error code: 5\":5}";
    server.Reply("GET", "/manual/api/pa/zones", 200, body);
    const TimedOutcome outcome =
        TimedExchange(server.BaseUrl() + "/manual/api/pa/zones", TokenHeaders("t"), "");
    EXPECT_EQ(outcome.result, kHttpConnectFailed);
    EXPECT_EQ(outcome.reply, body);
}

// Text already in the reply string is taken as the outcome and classified like a received body:
// "x" gives kHttpReply, the connect failure text gives kHttpConnectFailed. A caller must therefore
// start with an empty string, or text left from an earlier exchange passes for the new answer.
TEST(ExchangeResult, ReplyTextOnEntryEndsTheExchangeBeforeAnyPoll) {
    struct {
        std::string onEntry;
        int result;
    } const cases[] = {
        {"x", kHttpReply},
        {"{\"success\":true}", kHttpReply},
        {"{\"connect failed, error code: 111\":111}", kHttpConnectFailed},
    };
    // This server would answer {}, which differs from each text on entry, so a reply fetched from
    // it would be noticed.
    RawTcpServer server(RawTcpServer::Answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"));
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.onEntry);
        const TimedOutcome outcome = TimedExchange(server.BaseUrl() + "/auth/regappid",
                                                   kPlainHeaders, "null\n", entry.onEntry);
        EXPECT_EQ(outcome.result, entry.result);
        EXPECT_EQ(outcome.reply, entry.onEntry);
        EXPECT_LT(outcome.elapsed, milliseconds(500));
    }
    // The pause gives a connection that was started in the background time to be counted before
    // the check for none.
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(server.ConnectionCount(), 0u);
}

TEST(ExchangeResult, StopFlagSetBeforehandEndsAtOnceWithoutConnecting) {
    RawTcpServer server(RawTcpServer::Silent());
    // The flag is const because the exchange only reads it; setting and clearing it is left to its
    // owner.
    const std::atomic<uint8_t> stop{1};
    const TimedOutcome outcome = TimedExchange(server.BaseUrl() + "/manual/api/pa/zones",
                                               TokenHeaders("t"), "", std::string(), &stop);
    EXPECT_EQ(outcome.result, kHttpNoReply);
    EXPECT_EQ(outcome.reply, "");
    EXPECT_LT(outcome.elapsed, milliseconds(500));
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(server.ConnectionCount(), 0u);
}

// The test sets the flag but rings no waker, so the exchange has to notice the stop by looking at
// the flag itself. That explains the wide upper limit: 300 ms before the stop, about a second
// until the next look, and some slack.
TEST(ExchangeResult, StopFlagSetDuringTheExchangeEndsItWithinAboutASecond) {
    RawTcpServer server(RawTcpServer::Silent());
    std::atomic<uint8_t> stop{0};
    std::thread stopper([&] {
        // Waiting for the request puts the stop in the middle of the exchange; an earlier stop
        // would test the case that never connects.
        server.WaitForRequests(1, milliseconds(5000));
        std::this_thread::sleep_for(milliseconds(300));
        stop = 1;
    });
    const TimedOutcome outcome = TimedExchange(server.BaseUrl() + "/manual/api/pa/zones",
                                               TokenHeaders("t"), "", std::string(), &stop);
    stopper.join();
    EXPECT_EQ(outcome.result, kHttpNoReply);
    EXPECT_EQ(outcome.reply, "");
    EXPECT_GE(outcome.elapsed, milliseconds(300));
    EXPECT_LT(outcome.elapsed, milliseconds(2500));
    // One request in total shows that the stopped exchange was not sent again.
    EXPECT_EQ(server.RequestCount(), 1u);
}

// Text in the reply is looked at before the stop flag. With both present the result is kHttpReply,
// where the stop alone would give kHttpNoReply, so an answer that came in just before a stop is
// not lost. No server is needed, as the exchange ends on the text it was given.
TEST(ExchangeResult, StopFlagDoesNotHideAReplyAlreadyIn) {
    const std::atomic<uint8_t> stop{1};
    const TimedOutcome outcome =
        TimedExchange("http://127.0.0.1:9/auth/regappid", kPlainHeaders, "null\n", "{}", &stop);
    EXPECT_EQ(outcome.result, kHttpReply);
    EXPECT_EQ(outcome.reply, "{}");
}

// The cap is inclusive: a body of kMaxReplyBodyBytes arrives whole, while one byte more gets no
// reply.
TEST(ExchangeResult, ReplyOfExactlyTheSizeCapIsKept) {
    HttpTestServer server;
    const std::string body(kMaxReplyBodyBytes, 'a');
    server.Reply("GET", "/manual/api/pa/call_stations", 200, body, "text/plain");
    const TimedOutcome outcome =
        TimedExchange(server.BaseUrl() + "/manual/api/pa/call_stations", TokenHeaders("t"), "");
    EXPECT_EQ(outcome.result, kHttpReply);
    EXPECT_EQ(outcome.reply.size(), kMaxReplyBodyBytes);
    EXPECT_TRUE(outcome.reply == body);  // not printed: 4 MiB
}

// Two exchanges run side by side with different paths and bodies, so a reply handed to the wrong
// thread would differ from the expected text.
TEST(ExchangeResult, TwoThreadsExchangeAtTheSameTime) {
    HttpTestServer server;
    server.Reply("GET", "/manual/api/pa/zones", 200, "{\"zones\":1}");
    server.Reply("POST", "/manual/api/pa/start_mic", 200, "{\"mic\":1}");
    const auto run = [&](const std::string& path, const std::string& body,
                         const std::string& expected) {
        for (int turn = 0; turn < 5; ++turn) {
            // The string is new on each turn because leftover text would end the next exchange
            // before it sent anything, and the request counts below would fall short of 5.
            std::string reply;
            EXPECT_EQ(HttpRequest(server.BaseUrl() + path, TokenHeaders("t"), body, reply),
                      kHttpReply);
            EXPECT_EQ(reply, expected);
        }
    };
    // The empty body goes out as a GET and "null\n" on the other path as a POST, matching the two
    // replies set up above.
    std::thread service(run, "/manual/api/pa/zones", "", "{\"zones\":1}");
    std::thread command(run, "/manual/api/pa/start_mic", "null\n", "{\"mic\":1}");
    service.join();
    command.join();
    // Five per path shows that no turn was skipped and none was sent twice.
    EXPECT_EQ(server.RequestCountTo("/manual/api/pa/zones"), 5u);
    EXPECT_EQ(server.RequestCountTo("/manual/api/pa/start_mic"), 5u);
}

}  // namespace
