// The parts of the exchange that need no peer: the event handler and its connect-failure
// text, the URL split, the header lines and Base64.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "http/base64.h"
#include "http/http_url.h"
#include "http/transfer_outcome.h"
#include "http/wire_header_lines.h"
#include "pa/http_event_handler.h"

namespace {

// The same number stands twice in one JSON object, as the end of the key's text and as the
// unquoted value, so both places must print it alike. The argument is unsigned 32-bit: the largest
// value has to come out as 4294967295 in both, not as a negative number.
TEST(ConnectFailureText, CarriesTheNumberInKeyAndValue) {
    EXPECT_EQ(ConnectFailureText(111), "{\"connect failed, error code: 111\":111}");
    EXPECT_EQ(ConnectFailureText(0), "{\"connect failed, error code: 0\":0}");
    // The longest text, two ten-digit numbers, takes 53 of the 64 bytes.
    const std::string longest = ConnectFailureText(std::numeric_limits<uint32_t>::max());
    EXPECT_EQ(longest, "{\"connect failed, error code: 4294967295\":4294967295}");
    // Counted out: 2 for the opening brace and quote, 28 for the words with their last space, 10
    // digits, 2 for the quote and colon, 10 digits and the closing brace make 53.
    EXPECT_EQ(longest.size(), 53u);
}

// Each case runs the two steps in a row: ClassifyTransfer weighs the libcurl result, the system's
// error number and the body, then HttpEventHandler writes the reply from that outcome. Three
// results are possible: a failed connect or name lookup gives the connect-failure text, CURLE_OK
// hands the body over byte for byte, and the other errors here write nothing, even when part of a
// body had arrived. So "{\"succ" with CURLE_PARTIAL_FILE leaves the reply empty.
TEST(HttpEventHandler, TurnsTheTransferReportIntoTheReplyText) {
    struct Case {
        const char* name;
        CURLcode result;
        // Zero means that the system gave no number. A failed connect then reports 4294967295, the
        // unsigned 32-bit form of -1, so it can't be taken for an error code of 0.
        long osErrno;
        std::string body;
        // An empty text here stands both for a reply with an empty body and for a transfer that
        // wrote nothing; the reply text alone does not tell the two apart.
        std::string replyAfter;
    } const cases[] = {
        {"refused", CURLE_COULDNT_CONNECT, 111, "", "{\"connect failed, error code: 111\":111}"},
        {"unreachable", CURLE_COULDNT_CONNECT, 113, "",
         "{\"connect failed, error code: 113\":113}"},
        {"failed without a number", CURLE_COULDNT_CONNECT, 0, "",
         "{\"connect failed, error code: 4294967295\":4294967295}"},
        {"name does not resolve", CURLE_COULDNT_RESOLVE_HOST, 0, "",
         "{\"connect failed, error code: 4294967295\":4294967295}"},
        {"reply", CURLE_OK, 0, "{\"success\":true}", "{\"success\":true}"},
        {"reply with binary body", CURLE_OK, 0, std::string("a\0b", 3), std::string("a\0b", 3)},
        {"reply with empty body", CURLE_OK, 0, "", ""},
        {"peer closed without reply", CURLE_GOT_NOTHING, 0, "", ""},
        {"body cut short", CURLE_PARTIAL_FILE, 0, "{\"succ", ""},
        {"read broke", CURLE_RECV_ERROR, 104, "{", ""},
        {"send broke", CURLE_SEND_ERROR, 32, "", ""},
        {"not a reply", CURLE_WEIRD_SERVER_REPLY, 0, "", ""},
        {"body over the cap", CURLE_WRITE_ERROR, 0, "", ""},
        {"announced body over the cap", CURLE_FILESIZE_EXCEEDED, 0, "", ""},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        std::string body = entry.body;
        // Starts empty for each case, so text left by the case before can't pass for this one's
        // result.
        std::string reply;
        HttpEventHandler(ClassifyTransfer(entry.result, entry.osErrno, body), reply);
        EXPECT_EQ(reply, entry.replyAfter);
    }
}

// Over TLS the error text decides as well as the result code. With a text given, CURLE_SEND_ERROR
// with number 32 counts as a connection not made and yields code 32; the same result with a null
// text is a plain transfer and writes nothing. An empty text still marks a TLS transfer, so null
// and "" must not be swapped. CURLE_RECV_ERROR counts as a refused link for the alert text, but
// not for a reset by the peer.
TEST(HttpEventHandler, ATlsLinkThatCannotBeSetUpIsAConnectionNotMade) {
    constexpr char kNoNumber[] = "{\"connect failed, error code: 4294967295\":4294967295}";
    const struct {
        const char* name;
        CURLcode result;
        long osErrno;
        const char* errorText;  // null: a plain transfer
        std::string replyAfter;
    } cases[] = {
        {"handshake failed", CURLE_SSL_CONNECT_ERROR, 0, "wrong version number", kNoNumber},
        {"certificate not trusted", CURLE_PEER_FAILED_VERIFICATION, 0, "SSL certificate problem",
         kNoNumber},
        {"client certificate refused", CURLE_SSL_CLIENTCERT, 0, "", kNoNumber},
        {"reset in the handshake", CURLE_SSL_CONNECT_ERROR, 104, "",
         "{\"connect failed, error code: 104\":104}"},
        {"alert in place of the reply", CURLE_RECV_ERROR, 0,
         "OpenSSL SSL_read: error:0A00045C:SSL routines::tlsv13 alert certificate required",
         kNoNumber},
        {"closed before the request went out", CURLE_SEND_ERROR, 32, "Send failure: Broken pipe",
         "{\"connect failed, error code: 32\":32}"},
        // A reply that breaks off is no refusal of the link: it runs to the bound, as on a
        // plain link.
        {"read broke over TLS", CURLE_RECV_ERROR, 104, "Connection reset by peer", ""},
        {"closed without a reply over TLS", CURLE_GOT_NOTHING, 0, "", ""},
        // A plain transfer never counts a write that broke as a refused link.
        {"plain write broke", CURLE_SEND_ERROR, 32, nullptr, ""},
        {"plain read with the word", CURLE_RECV_ERROR, 0, nullptr, ""},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        std::string body;
        std::string reply;
        HttpEventHandler(ClassifyTransfer(entry.result, entry.osErrno, body, entry.errorText),
                         reply);
        EXPECT_EQ(reply, entry.replyAfter);
        // The expected flag is derived from the reply: in this table a text is written exactly
        // where the TLS link failed. A case added here must keep that pairing, so an ordinary
        // refused connect, which also writes a text, belongs in the table of the test above.
        EXPECT_EQ(IsTlsFailure(entry.result, entry.errorText), !entry.replyAfter.empty());
    }
    // The line end that closes the error text is cut off, so the reason fits into a single line.
    EXPECT_EQ(TlsFailureReason(CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: x\n"),
              "SSL certificate problem: x");
    // With no error text to show, the reason falls back to libcurl's own description of the result
    // code, so it is not left empty.
    EXPECT_EQ(TlsFailureReason(CURLE_SSL_CONNECT_ERROR, ""),
              curl_easy_strerror(CURLE_SSL_CONNECT_ERROR));
}

// On a broken transfer the handler leaves the caller's string alone: it neither clears it nor puts
// the partial body "late" there. A caller that reuses a string therefore still sees the older text
// after a failure.
TEST(HttpEventHandler, ABrokenTransferLeavesAnEarlierReplyAsItIs) {
    std::string body = "late";
    std::string reply = "{\"kept\":1}";
    HttpEventHandler(ClassifyTransfer(CURLE_RECV_ERROR, 104, body), reply);
    EXPECT_EQ(reply, "{\"kept\":1}");
}

TEST(SplitHttpUrl, TakesHostUserInformationAndTargetAsWritten) {
    struct Case {
        std::string url;
        bool splits;
        std::string hostPort;
        bool hasUserInfo;
        std::string userInfo;
        // Begins with a slash whenever the URL splits: a missing path becomes "/", and "?a=1"
        // straight after the port becomes "/?a=1".
        std::string target;
    } const cases[] = {
        {"http://127.0.0.1:8086/auth/regappid", true, "127.0.0.1:8086", false, "",
         "/auth/regappid"},
        {"HTTP://127.0.0.1/x", true, "127.0.0.1", false, "", "/x"},
        {"http://127.0.0.1:8086", true, "127.0.0.1:8086", false, "", "/"},
        {"http://127.0.0.1:8086?a=1", true, "127.0.0.1:8086", false, "", "/?a=1"},
        {"http://127.0.0.1/p?a=1#frag", true, "127.0.0.1", false, "", "/p?a=1"},
        {"http://127.0.0.1/p#frag?not=query", true, "127.0.0.1", false, "", "/p"},
        {"http://u:p@127.0.0.1:1/x", true, "127.0.0.1:1", true, "u:p", "/x"},
        {"http://@127.0.0.1/x", true, "127.0.0.1", true, "", "/x"},
        {"http://a@b:c@127.0.0.1/x", true, "127.0.0.1", true, "a@b:c", "/x"},
        {"http://[::1]:8080/x", true, "[::1]:8080", false, "", "/x"},
        {"https://127.0.0.1/x", false, "", false, "", ""},
        {"ftp://127.0.0.1/x", false, "", false, "", ""},
        {"127.0.0.1:8086/x", false, "", false, "", ""},
        {"http://", false, "", false, "", ""},
        {"http:///x", false, "", false, "", ""},
        {"http://u@/x", false, "", false, "", ""},
        {"", false, "", false, "", ""},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.url);
        HttpUrlParts parts;
        ASSERT_EQ(SplitHttpUrl(entry.url, parts), entry.splits);
        EXPECT_EQ(parts.hostPort, entry.hostPort);
        EXPECT_EQ(parts.hasUserInfo, entry.hasUserInfo);
        EXPECT_EQ(parts.userInfo, entry.userInfo);
        EXPECT_EQ(parts.target, entry.target);
    }
}

// The caller's lines go out as written, with no space added or taken around the colon: "A:1" and
// "B: 2" both stay as they are.
TEST(WireHeaderLines, OrdersOwnLinesBeforeTheCallersAndSplitsThemAtLineEnds) {
    HttpUrlParts url;
    url.hostPort = "127.0.0.1:8086";
    EXPECT_EQ(
        WireHeaderLines(url, "A:1\r\nB: 2\r\n", 7),
        (std::vector<std::string>{"Host: 127.0.0.1:8086", "Content-Length: 7", "A:1", "B: 2"}));
    // Empty pieces are dropped; a last line without its line end still goes out.
    EXPECT_EQ(
        WireHeaderLines(url, "\r\nA:1\r\n\r\nB:2", 0),
        (std::vector<std::string>{"Host: 127.0.0.1:8086", "Content-Length: 0", "A:1", "B:2"}));
    // The flag and the text are set together, as SplitHttpUrl fills them. The eight bytes of
    // "admin:pw" encode to twelve characters, the last one padding.
    url.hasUserInfo = true;
    url.userInfo = "admin:pw";
    EXPECT_EQ(WireHeaderLines(url, "", 0),
              (std::vector<std::string>{"Host: 127.0.0.1:8086", "Content-Length: 0",
                                        "Authorization: Basic YWRtaW46cHc="}));
}

// The scheme asked for is the only one accepted, so an https exchange can't fall back to a plain
// URL, just as the default refuses https in the table above.
TEST(SplitHttpUrl, AnHttpsExchangeTakesOnlyHttpsUrls) {
    HttpUrlParts parts;
    ASSERT_TRUE(SplitHttpUrl("https://u:p@127.0.0.1:8443/auth/regappid", parts, UrlScheme::kHttps));
    EXPECT_EQ(parts.hostPort, "127.0.0.1:8443");
    EXPECT_EQ(parts.userInfo, "u:p");
    EXPECT_EQ(parts.target, "/auth/regappid");
    EXPECT_TRUE(SplitHttpUrl("HTTPS://127.0.0.1", parts, UrlScheme::kHttps));
    EXPECT_EQ(parts.target, "/");
    EXPECT_FALSE(SplitHttpUrl("http://127.0.0.1/x", parts, UrlScheme::kHttps));
    EXPECT_TRUE(parts.hostPort.empty());
    EXPECT_FALSE(SplitHttpUrl("https://", parts, UrlScheme::kHttps));
}

// Input of one or two bytes beyond a multiple of three is padded with = to four characters: "f" is
// 0x66, whose bits give 25 and 32, so "Zg==". Bytes must be taken as unsigned, or those above 0x7F
// would spoil their neighbours' bits.
TEST(Base64Encode, MatchesTheStandardVectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xFF\xFE\x00", 3), "//4A"},
        {"\xB9\xE3\xB2\xA5", "ueOypQ=="},  // bytes above 0x7F, as GBK text has
    };
    for (const auto& entry : cases) {
        // Names the case by its encoded text, which is plain ASCII, while the input may hold a
        // zero byte or bytes above 0x7F.
        SCOPED_TRACE(entry.second);
        EXPECT_EQ(Base64Encode(entry.first), entry.second);
    }
}

}  // namespace
