// A spell of exchanges without a reply: its cause said once at the start, its count once at
// the end, whatever the exchanges log meanwhile.

#include "protocol/link_outage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pa/http_event_handler.h"
#include "pa/http_request.h"
#include "protocol/pa_protocol_testing.h"
#include "tests/support/http_test_server.h"
#include "tests/support/protocol_rig.h"
#include "tests/support/refusing_address.h"

namespace {

constexpr char kStart[] = "RTU[7] link to the PA server down: ";
constexpr char kEnd[] = "RTU[7] link to the PA server up again after ";

std::vector<std::string> LinesStarting(const HostRecorder& recorder, const char* prefix) {
    std::vector<std::string> found;
    for (const LogLine& line : recorder.Lines()) {
        if (line.text.rfind(prefix, 0) == 0) {
            EXPECT_EQ(line.level, 4u) << line.text;
            found.push_back(line.text);
        }
    }
    return found;
}

TEST(LinkOutage, SaidOnceAtTheStartWithItsCauseAndOnceAtTheEndWithItsCount) {
    HttpTestServer server;
    RefusingAddress refusing;
    server.Reply("GET", "/manual/api/pa/call_stations", 200,
                 "{\"success\":true,\"call_stations_callback\":[]}");
    ProtocolRig rig(server.BaseAddress());
    CPaProtocol& protocol = rig.Bare();

    for (int spell = 1; spell <= 2; ++spell) {
        SCOPED_TRACE(spell);
        ProtocolTesting::State(protocol).serverUrl = refusing.BaseUrl();
        for (int i = 0; i < 5; ++i) protocol.QueryCallStations();
        ProtocolTesting::State(protocol).serverUrl = server.BaseUrl();
        protocol.QueryCallStations();
        protocol.QueryCallStations();  // no spell to end: nothing said

        const std::vector<std::string> starts = LinesStarting(rig.recorder, kStart);
        const std::vector<std::string> ends = LinesStarting(rig.recorder, kEnd);
        ASSERT_EQ(starts.size(), static_cast<size_t>(spell));
        ASSERT_EQ(ends.size(), static_cast<size_t>(spell));
        EXPECT_EQ(starts.back(), std::string(kStart) +
                                     "connection refused (error 111); said once until it "
                                     "answers again");
        EXPECT_EQ(ends.back().rfind(std::string(kEnd) + "5 exchanges without a reply in ", 0), 0u)
            << ends.back();
        EXPECT_NE(ends.back().find(" s (the last: connection refused (error 111))"),
                  std::string::npos)
            << ends.back();
    }
}

// The transport's words for each way an exchange can fail.
TEST(LinkOutage, NamesTheTransportsCause) {
    const struct {
        const char* name;
        int result;
        std::string replyText;
        std::string tlsReason;
        std::string serverUrl;
        std::string cause;
    } cases[] = {
        {"refused", kHttpConnectFailed, ConnectFailureText(111), "", "http://127.0.0.1:1",
         "connection refused (error 111)"},
        {"unreachable", kHttpConnectFailed, ConnectFailureText(113), "", "http://10.0.0.1:1",
         "the connection failed: No route to host (error 113)"},
        {"timed out", kHttpNoReply, "", "", "http://127.0.0.1:1",
         "no reply within the 8-second bound, or the transfer broke off"},
        {"unresolvable", kHttpConnectFailed, ConnectFailureText(4294967295u), "",
         "http://pa.invalid:8086", "the name pa.invalid could not be resolved"},
        {"no number, by address", kHttpConnectFailed, ConnectFailureText(4294967295u), "",
         "http://[::1]:8086", "the connection could not be made"},
        {"TLS", kHttpConnectFailed, ConnectFailureText(4294967295u),
         "SSL certificate problem: certificate has expired", "https://127.0.0.1:1",
         "TLS: SSL certificate problem: certificate has expired"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TransportCause(c.result, c.replyText, c.tlsReason, c.serverUrl), c.cause);
    }
}

}  // namespace
