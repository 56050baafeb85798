// A protocol object fed what a broken or hostile PA server may send: refusal messages far
// longer than a log line, directory texts of 128 KiB, a reply above the size cap, and a
// reply that drips in at one byte a second. The object cuts, drops or gives up, and no log
// line ever grows past its buffer.

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "http/http_connection.h"
#include "protocol/pa_protocol_testing.h"
#include "tests/support/http_test_server.h"
#include "tests/support/protocol_rig.h"
#include "tests/support/raw_tcp_server.h"

// Shows a line in failure messages by its text, cut, rather than by its bytes.
void PrintTo(const LogLine& line, std::ostream* out) {
    *out << "level " << line.level << " \"" << line.text.substr(0, 100)
         << (line.text.size() > 100 ? "...\"" : "\"");
}

namespace {

// The transport's cause, said once at the start of a spell without replies.
constexpr char kBrokenOffLine[] =
    "RTU[7] link to the PA server down: no reply within the 8-second bound, or the transfer "
    "broke off; said once until it answers again";

using std::chrono::milliseconds;

constexpr size_t kLogLineBytes = 4095;  // the 4096-byte buffer less its zero byte
constexpr size_t kKiB = 1024;

constexpr char kRegPath[] = "/auth/regappid";
constexpr char kTokenPath[] = "/auth/gettoken";
constexpr char kCallStationsPath[] = "/manual/api/pa/call_stations";
constexpr char kSubsystemsPath[] = "/manual/api/pa/subsystems";
constexpr char kZonesPath[] = "/manual/api/pa/zones";
constexpr char kStartPath[] = "/manual/api/pa/start_mic";

// GBK: "失败理由：" and "代码：".
const std::string kReason = "\xCA\xA7\xB0\xDC\xC0\xED\xD3\xC9\xA3\xBA";
const std::string kCode = "\xB4\xFA\xC2\xEB\xA3\xBA";

std::string Repeat(const std::string& piece, size_t bytes) {
    std::string text;
    text.reserve(bytes + piece.size());
    while (text.size() < bytes) text += piece;
    text.resize(bytes);
    return text;
}

void ExpectEveryLineFits(const HostRecorder& recorder) {
    for (const LogLine& line : recorder.Lines()) {
        EXPECT_LE(line.text.size(), kLogLineBytes) << line.text.substr(0, 80);
    }
}

struct LongMessageCase {
    const char* name;
    const char* path;
    std::string message;  // as the JSON text writes it
    std::string logged;   // the same text as it reaches the line
};

void PrintTo(const LongMessageCase& longCase, std::ostream* out) {
    *out << longCase.name;
}

const LongMessageCase kLongMessages[] = {
    {"RegistrationMessageOf100KiB", kRegPath, Repeat("m", 100 * kKiB), Repeat("m", 100 * kKiB)},
    {"TokenMessageOf100KiB", kTokenPath, Repeat("t", 100 * kKiB), Repeat("t", 100 * kKiB)},
    // A server text is a value, never a format: its per-cent signs go through unchanged.
    {"MessageOfFormatDirectives", kRegPath, Repeat("%s%n%d", 100 * kKiB),
     Repeat("%s%n%d", 100 * kKiB)},
    // Multi-byte text ends at a character boundary of the host's encoding, within the buffer.
    {"MessageOfChineseText", kTokenPath, Repeat("\\u5931\\u8d25", 100 * kKiB / 12 * 12),
     Repeat("\xE5\xA4\xB1\xE8\xB4\xA5", 100 * kKiB / 12 * 6)},
};

class LongRefusalMessage : public testing::TestWithParam<LongMessageCase> {};

TEST_P(LongRefusalMessage, IsCutAtTheEndOfTheLogLine) {
    const LongMessageCase& longCase = GetParam();
    HttpTestServer server;
    server.Reply("POST", longCase.path, 200,
                 R"({"success":false,"code":403,"message":")" + longCase.message + "\"}");
    ProtocolRig rig(server.BaseAddress());
    CPaProtocol& protocol = rig.Bare();
    const bool registration = std::string(longCase.path) == kRegPath;
    if (registration) {
        protocol.RegAppId("vkad", 5806);
    } else {
        ProtocolTesting::State(protocol).needRegister = 0;
        protocol.GetToken("app-0001", 1700000000);
    }

    const std::string whole = std::string("RTU[7] ") + (registration ? "regappid" : "gettoken") +
                              " occured error, " + kReason + longCase.logged + ", " + kCode + "403";
    const std::vector<LogLine> lines = rig.recorder.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 1u);
    // At most one byte short: a GBK lead byte whose trail byte was cut goes with it.
    EXPECT_LE(lines[0].text.size(), kLogLineBytes);
    EXPECT_GE(lines[0].text.size(), kLogLineBytes - 1);
    EXPECT_TRUE(whole.compare(0, lines[0].text.size(), lines[0].text) == 0)
        << lines[0].text.substr(0, 120);
    EXPECT_EQ(rig.recorder.Reports(), (std::vector<SinkReport>{{7, 1, 1}}));
    EXPECT_EQ(ProtocolTesting::State(protocol).needRegister, 1);
    EXPECT_EQ(ProtocolTesting::State(protocol).needToken, 1);
}

INSTANTIATE_TEST_SUITE_P(ServerTexts, LongRefusalMessage, testing::ValuesIn(kLongMessages),
                         [](const testing::TestParamInfo<LongMessageCase>& param) {
                             return std::string(param.param.name);
                         });

struct LongNameCase {
    const char* name;
    const char* method;
    const char* path;
    std::string reply;
    std::function<void(CPaProtocol&)> run;
    std::vector<LogLine> lines;
    std::function<void(CPaProtocol&)> check;
};

void PrintTo(const LongNameCase& longCase, std::ostream* out) {
    *out << longCase.name;
}

// Two such texts and their reply stay within the exchange's 512 KiB cap.
constexpr size_t kLongName = 128 * kKiB;
const std::string kLongNameText = Repeat("n", kLongName);

const LongNameCase kLongNames[] = {
    {"CallStationNameAndStatusOf128KiB",
     "GET",
     kCallStationsPath,
     R"({"success":true,"result":[{"id":301,"name":")" + kLongNameText + R"(","status":")" +
         kLongNameText + R"("},{"id":302,"name":"two"}]})",
     [](CPaProtocol& protocol) { protocol.QueryCallStations(); },
     {{7, 1, "Num of call_stations is 2"}},
     [](CPaProtocol& protocol) {
         ASSERT_EQ(ProtocolTesting::State(protocol).callStations.size(), 2u);
         EXPECT_EQ(ProtocolTesting::State(protocol).callStations[0].name.size(), kLongName);
         EXPECT_EQ(ProtocolTesting::State(protocol).callStations[0].status.size(), kLongName);
         std::lock_guard<std::mutex> lock(ProtocolTesting::State(protocol).stateMutex);
         EXPECT_EQ(ProtocolTesting::State(protocol).callStationIndex,
                   (std::map<uint8_t, int32_t>{{0, 301}, {1, 302}}));
     }},
    {"SubsystemNameOf128KiB",
     "GET",
     kSubsystemsPath,
     R"({"success":true,"result":[{"id":101,"name":")" + kLongNameText + R"("}]})",
     [](CPaProtocol& protocol) { protocol.QuerySubsystems(); },
     {{7, 1, "Num of subsystems is 1"}},
     [](CPaProtocol& protocol) {
         ASSERT_EQ(ProtocolTesting::State(protocol).subsystems.size(), 1u);
         EXPECT_EQ(ProtocolTesting::State(protocol).subsystems[0].name.size(), kLongName);
     }},
    {"ZoneNamesOf128KiB",
     "GET",
     kZonesPath,
     R"({"success":true,"result":[{"id":1,"name_en":")" + kLongNameText + R"(","name_zh":")" +
         Repeat("\\u7ad9", kLongName / 6 * 6) + R"("}]})",
     [](CPaProtocol& protocol) { protocol.QueryZones(); },
     {{7, 1, "Num of zones id 1"}},
     [](CPaProtocol& protocol) {
         ASSERT_EQ(ProtocolTesting::State(protocol).zones.size(), 1u);
         EXPECT_EQ(ProtocolTesting::State(protocol).zones[0].name_en.size(), kLongName);
         EXPECT_EQ(ProtocolTesting::State(protocol).zones[0].name_zh.size(), kLongName / 6 * 3);
     }},
    {"StartMicReasonAndMessageOf128KiB",
     "POST",
     kStartPath,
     R"({"success":true,"message":")" + kLongNameText +
         R"(","result":[{"id":1,"result":true,"reason":")" + kLongNameText + R"("}]})",
     [](CPaProtocol& protocol) { protocol.StartMic(301, {101}, {1}); },
     {{7, 1, "RTU[7] Rx startmic Answer success!"},
      {7, 1, "Num of startmic_callback_information is 1"}},
     [](CPaProtocol& protocol) { EXPECT_EQ(ProtocolTesting::State(protocol).startResult, 1); }},
};

class LongDirectoryText : public testing::TestWithParam<LongNameCase> {};

// These texts are stored, never logged: the lines carry only counts.
TEST_P(LongDirectoryText, IsKeptWholeAndNeverReachesALogLine) {
    const LongNameCase& longCase = GetParam();
    HttpTestServer server;
    server.Reply(longCase.method, longCase.path, 200, longCase.reply);
    ProtocolRig rig(server.BaseAddress());
    CPaProtocol& protocol = rig.Bare();
    longCase.run(protocol);

    EXPECT_EQ(rig.recorder.Lines(), longCase.lines);
    ExpectEveryLineFits(rig.recorder);
    EXPECT_EQ(rig.recorder.Reports(), (std::vector<SinkReport>{{7, 1, 1}}));
    longCase.check(protocol);
}

INSTANTIATE_TEST_SUITE_P(ServerTexts, LongDirectoryText, testing::ValuesIn(kLongNames),
                         [](const testing::TestParamInfo<LongNameCase>& param) {
                             return std::string(param.param.name);
                         });

// Runs `body` on a thread of its own with a stack of `bytes`, as a host's thread facility
// may give; a handler that needed more would crash the test.
void RunOnSmallStack(size_t bytes, const std::function<void()>& body) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
    pthread_t thread;
    auto* task = new std::function<void()>(body);
    const int created = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            std::unique_ptr<std::function<void()>> own(
                static_cast<std::function<void()>*>(argument));
            (*own)();
            return nullptr;
        },
        task);
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(created, 0);
    pthread_join(thread, nullptr);
}

// `depth` levels of arrays and objects in all: the envelope, "result", and arrays inside.
std::string NestedList(size_t depth) {
    return R"({"success":true,"result":)" + std::string(depth - 1, '[') + "0" +
           std::string(depth - 1, ']') + "}";
}

// Reply handling stays within 64 KiB of stack whatever the reply: the deepest nesting that
// parses (64 levels) and deeper ones, on a thread of 128 KiB, through the real handlers.
TEST(DeepReply, IsHandledOnA128KiBStack) {
    constexpr size_t kStack = 128 * kKiB;
    for (const size_t depth : {size_t{64}, size_t{65}, size_t{1000}, size_t{100000}}) {
        SCOPED_TRACE(depth);
        const bool parses = depth <= 64;
        HttpTestServer server;
        server.Reply("GET", kCallStationsPath, 200, NestedList(depth));
        server.Reply("POST", kTokenPath, 200,
                     R"({"success":true,"token":"tok","deep":)" + std::string(depth - 1, '[') +
                         std::string(depth - 1, ']') + "}");
        server.Reply("POST", kStartPath, 200, NestedList(depth));
        ProtocolRig rig(server.BaseAddress());
        CPaProtocol& protocol = rig.Bare();
        ProtocolTesting::State(protocol).needRegister = 0;
        RunOnSmallStack(kStack, [&] {
            protocol.GetToken("app-0001", 1700000000);
            protocol.QueryCallStations();
            protocol.StartMic(301, {101}, {1});
        });
        EXPECT_EQ(protocol.Token(), parses ? "tok" : "");
        EXPECT_EQ(ProtocolTesting::State(protocol).callStations.size(), parses ? 1u : 0u);
        EXPECT_EQ(ProtocolTesting::State(protocol).startResult, parses ? 1 : 0);
        EXPECT_EQ(rig.recorder.Reports(), (std::vector<SinkReport>(3, {7, 1, 1})));
    }
}

// A call-station list that is valid JSON whatever its size: blanks pad it to `bytes`.
std::string PaddedCallStationList(size_t bytes) {
    std::string body = R"({"success":true,"result":[{"id":309,"name":"padded"}]})";
    body.resize(bytes, ' ');
    return body;
}

class OverSizedReply : public testing::Test {
  protected:
    // The first poll leaves two call stations in the list and the index.
    void SetUp() override {
        server_.Reply("GET", kCallStationsPath, 200,
                      R"({"success":true,"result":[{"id":301},{"id":302}]})");
        CPaProtocol& protocol = rig_.Bare();
        ProtocolTesting::State(protocol).needRegister = 0;
        ProtocolTesting::State(protocol).needToken = 0;
        protocol.QueryCallStations();
        ASSERT_EQ(ProtocolTesting::State(protocol).callStations.size(), 2u);
        rig_.recorder.Clear();
    }

    HttpTestServer server_;
    ProtocolRig rig_{server_.BaseAddress()};
};

TEST_F(OverSizedReply, OneByteAboveTheCapIsDroppedAndTheListsStayAsTheyWere) {
    server_.Reply("GET", kCallStationsPath, 200, PaddedCallStationList(kMaxReplyBodyBytes + 1));
    CPaProtocol& protocol = rig_.protocol();
    protocol.QueryCallStations();

    EXPECT_EQ(rig_.recorder.Reports(), (std::vector<SinkReport>{{7, 1, 0}}));
    EXPECT_EQ(
        rig_.recorder.Lines(),
        (std::vector<LogLine>{{7, 4, kBrokenOffLine}, {7, 4, "call_stations_callback is NULL!"}}));
    ASSERT_EQ(ProtocolTesting::State(protocol).callStations.size(), 2u);
    EXPECT_EQ(ProtocolTesting::State(protocol).callStations[0].id, 301);
    EXPECT_EQ(ProtocolTesting::State(protocol).needRegister, 1);
    EXPECT_EQ(ProtocolTesting::State(protocol).needToken, 1);
}

// The same reply at the cap itself is taken, so it is the size alone that drops the other.
TEST_F(OverSizedReply, ExactlyAtTheCapIsTaken) {
    server_.Reply("GET", kCallStationsPath, 200, PaddedCallStationList(kMaxReplyBodyBytes));
    CPaProtocol& protocol = rig_.protocol();
    protocol.QueryCallStations();

    EXPECT_EQ(rig_.recorder.Reports(), (std::vector<SinkReport>{{7, 1, 1}}));
    EXPECT_EQ(rig_.recorder.Lines(), (std::vector<LogLine>{{7, 1, "Num of call_stations is 1"}}));
    ASSERT_EQ(ProtocolTesting::State(protocol).callStations.size(), 1u);
    EXPECT_EQ(ProtocolTesting::State(protocol).callStations[0].id, 309);
    EXPECT_EQ(ProtocolTesting::State(protocol).needRegister, 0);
}

// A peer that sends a valid reply one byte a second would hold the thread for minutes; the
// exchange gives it up at its bound like a silent one, and the loop logs in again.
TEST(DrippingPeer, IsGivenUpAtTheExchangeBound) {
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 40\r\n\r\n"
        R"({"success":true,"regappid":"app-000001"})";
    RawTcpServer server(RawTcpServer::Drip(reply, milliseconds(1000)));
    ProtocolRig rig(server.BaseAddress());
    CPaProtocol& protocol = rig.Bare();

    const auto start = std::chrono::steady_clock::now();
    protocol.RegAppId("vkad", 5806);
    const auto took =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);

    EXPECT_GE(took, milliseconds(6900));
    EXPECT_LE(took, milliseconds(9500));
    EXPECT_EQ(rig.recorder.Reports(), (std::vector<SinkReport>{{7, 1, 0}}));
    EXPECT_EQ(rig.recorder.Lines(),
              (std::vector<LogLine>{{7, 4, kBrokenOffLine}, {7, 4, "appid_callback is NULL!"}}));
    EXPECT_EQ(ProtocolTesting::State(protocol).needRegister, 1);
    EXPECT_EQ(protocol.RegAppIdCopy(), "");
    EXPECT_EQ(server.RequestCount(), 1u);
}

}  // namespace
