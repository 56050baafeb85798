// The configuration read through host readers of other rules than the stand-in's
// (rule_reader.h): each is handed the configured path and the key's own default, and the
// object takes what it answers; a reader that could not read is told from a missing key.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "protocol/pa_protocol_testing.h"
#include "tests/protocol/descriptor_shortage.h"
#include "tests/protocol/protocol_test_host.h"
#include "tests/protocol/rule_reader.h"
#include "tests/support/http_test_server.h"
#include "tests/support/stalled_listener.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tls_tcp_server.h"

namespace {

constexpr char kReadAgain[] = ", it will be read again before any request is sent";

const char* RuleName(ReaderRule rule) {
    switch (rule) {
        case ReaderRule::kFirstMatch:
            return "FirstMatch";
        case ReaderRule::kLastMatch:
            return "LastMatch";
        case ReaderRule::kCanonicalPath:
            return "CanonicalPath";
        case ReaderRule::kJoinsRepeats:
            return "JoinsRepeats";
        case ReaderRule::kEmptyIsDefault:
            return "EmptyIsDefault";
        case ReaderRule::kCachesByPath:
            return "CachesByPath";
    }
    return "";
}

const ReaderRule kEveryRule[] = {ReaderRule::kFirstMatch,     ReaderRule::kLastMatch,
                                 ReaderRule::kCanonicalPath,  ReaderRule::kJoinsRepeats,
                                 ReaderRule::kEmptyIsDefault, ReaderRule::kCachesByPath};

class HostReaderTest : public ::testing::Test {
  protected:
    HostReaderTest() : rtu(host.AddRtu(12)) {
        UseReaderRule(ReaderRule::kFirstMatch);
        FailReadings(nullptr, 0, 0);
        ForgetReaderCalls();
    }

    // A fresh object of RTU 12 that has read `text` as the site's file.
    CPaProtocol& ReadFile(const std::string& text) {
        WriteIniFile(root.path(), text);
        setenv("FEPROOT", root.path().c_str(), 1);
        objects.emplace_back(std::make_unique<CPaProtocol>());
        CPaProtocol& protocol = *objects.back();
        ProtocolTesting::State(protocol).rtu = &rtu;
        protocol.ReadIni();
        return protocol;
    }

    std::string File() const { return root.path() + "/cfg/Pa4line.ini"; }

    // The lines from the `from`th on.
    std::vector<std::string> Texts(size_t from) {
        std::vector<std::string> texts;
        const std::vector<LogLine> lines = host.Lines();
        for (size_t i = from; i < lines.size(); ++i) texts.push_back(lines[i].text);
        return texts;
    }

    ProtocolTestHost host;
    CountingRtu& rtu;
    TemporaryDirectory root;
    std::vector<std::unique_ptr<CPaProtocol>> objects;
};

const std::string kSite =
    "[LoginInfo]\nserver_urls = 127.0.0.1:9000\nauthName = zed\nuserNum = 77\n"
    "[Transport]\nscheme = https\nverify_peer = 0\n";
const std::string kVerifyPeerOff =
    "RTU[12] Transport verify_peer=0: the PA server's certificate and name are not checked, so "
    "the link is encrypted but not authenticated";

// Whatever the reader's rules, a file that means one thing to all of them gives its settings,
// and each key is asked for exactly as a host's reader expects: the configured path and the
// key's documented default. Twice, so that a reader that keeps what it read is asked again.
TEST_F(HostReaderTest, EveryReaderIsHandedTheConfiguredPathAndTheDefaultsAndGivesTheSettings) {
    const struct {
        const char* section;
        const char* key;
        const char* defaultValue;
    } expected[] = {
        {"LoginInfo", "server_urls", "127.0.0.1:8086"},
        {"LoginInfo", "authName", "vkad"},
        {"LoginInfo", "userNum", "5806"},
        {"Service", "retry_backoff_max", "0"},
        {"Transport", "scheme", "http"},
        {"Transport", "ca_file", ""},
        {"Transport", "client_cert", ""},
        {"Transport", "client_key", ""},
        {"Transport", "verify_peer", "1"},
        {"Transport", "keep_alive", "0"},
        {"Transport", "max_connections", "8"},
    };
    for (const ReaderRule rule : kEveryRule) {
        SCOPED_TRACE(RuleName(rule));
        UseReaderRule(rule);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            ForgetReaderCalls();
            const size_t linesBefore = host.Lines().size();
            CPaProtocol& protocol = ReadFile(kSite);
            EXPECT_EQ(ProtocolTesting::State(protocol).configPending, 0);
            EXPECT_EQ(ProtocolTesting::State(protocol).serverUrl, "https://127.0.0.1:9000");
            EXPECT_EQ(ProtocolTesting::State(protocol).authName, "zed");
            EXPECT_EQ(ProtocolTesting::State(protocol).userNum, 77);
            EXPECT_TRUE(ProtocolTesting::State(protocol).transport.https);
            EXPECT_EQ(Texts(linesBefore), std::vector<std::string>{kVerifyPeerOff});

            const std::vector<ReaderCall> calls = ReaderCalls();
            ASSERT_EQ(calls.size(), sizeof expected / sizeof expected[0]);
            for (size_t i = 0; i < calls.size(); ++i) {
                EXPECT_EQ(calls[i].section, expected[i].section);
                EXPECT_EQ(calls[i].key, expected[i].key);
                EXPECT_EQ(calls[i].path, File());
                EXPECT_EQ(calls[i].defaultValue, expected[i].defaultValue);
            }
        }
    }
}

// Where readers differ, the object takes what its host's reader says, and an answer that is
// the default is no failed reading when the file may mean it (an empty value, a repeated key
// one of whose values is the default's text).
TEST_F(HostReaderTest, WhereReadersDifferTheHostsAnswerCounts) {
    const struct {
        ReaderRule rule;
        const char* file;
        const char* authName;
        int32_t userNum;
    } cases[] = {
        {ReaderRule::kFirstMatch, "[LoginInfo]\nauthName = a\nauthName = b\n", "a", 5806},
        {ReaderRule::kLastMatch, "[LoginInfo]\nauthName = a\nauthName = b\n", "b", 5806},
        {ReaderRule::kJoinsRepeats, "[LoginInfo]\nauthName = a\nauthName = b\n", "a,b", 5806},
        {ReaderRule::kFirstMatch, "[LoginInfo]\nuserNum = 1\nuserNum = 5806\n", "vkad", 1},
        {ReaderRule::kLastMatch, "[LoginInfo]\nuserNum = 1\nuserNum = 5806\n", "vkad", 5806},
        {ReaderRule::kFirstMatch, "[LoginInfo]\nauthName =\n", "", 5806},
        {ReaderRule::kEmptyIsDefault, "[LoginInfo]\nauthName =\n", "vkad", 5806},
        {ReaderRule::kFirstMatch, "[LoginInfo]\nauthName = vkad\n", "vkad", 5806},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(RuleName(c.rule)) + ": " + c.file);
        UseReaderRule(c.rule);
        const size_t linesBefore = host.Lines().size();
        CPaProtocol& protocol = ReadFile(c.file);
        EXPECT_EQ(ProtocolTesting::State(protocol).configPending, 0);
        EXPECT_EQ(ProtocolTesting::State(protocol).authName, c.authName);
        EXPECT_EQ(ProtocolTesting::State(protocol).userNum, c.userNum);
        EXPECT_TRUE(Texts(linesBefore).empty());
    }
}

// A reader that cannot open the file (descriptors short after the protocol's own check) answers
// the default without a word, for every key or just one. Where the checked bytes set that key
// otherwise, the reading is one to be tried again: nothing is taken from it (https never turns
// into http), one line says so, and the next reading takes the file. A key the file does not
// hold is no failure, whatever the reader could do.
TEST_F(HostReaderTest, AReaderThatCouldNotReadIsToldFromAMissingKey) {
    const struct {
        const char* failingKey;  // null: every key
        int error;
        const char* file;
        const char* problem;  // null: no failure to see
    } cases[] = {
        {nullptr, EMFILE, kSite.c_str(), "cannot be read (Too many open files)"},
        {nullptr, 0, kSite.c_str(),
         "cannot be read (the host's reader gave the default for LoginInfo server_urls, which "
         "the file sets)"},
        {"scheme", EMFILE, kSite.c_str(), "cannot be read (Too many open files)"},
        {"scheme", 0, kSite.c_str(),
         "cannot be read (the host's reader gave the default for Transport scheme, which the "
         "file sets)"},
        {"scheme", EMFILE, "[LoginInfo]\nauthName = zed\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.failingKey != nullptr ? c.failingKey : "every key") + " " +
                     std::to_string(c.error) + ": " + c.file);
        FailReadings(c.failingKey, c.failingKey != nullptr ? 1 : 11, c.error);
        const size_t linesBefore = host.Lines().size();
        CPaProtocol& protocol = ReadFile(c.file);
        if (c.problem == nullptr) {
            EXPECT_EQ(ProtocolTesting::State(protocol).configPending, 0);
            EXPECT_EQ(ProtocolTesting::State(protocol).serverUrl, "http://127.0.0.1:8086");
            EXPECT_EQ(ProtocolTesting::State(protocol).authName, "zed");
            EXPECT_TRUE(Texts(linesBefore).empty());
            continue;
        }
        EXPECT_EQ(ProtocolTesting::State(protocol).configPending, 1);
        EXPECT_FALSE(ProtocolTesting::State(protocol).transport.https);
        EXPECT_EQ(ProtocolTesting::State(protocol).serverUrl, "http://127.0.0.1:8086");
        EXPECT_EQ(Texts(linesBefore),
                  std::vector<std::string>{"RTU[12] the configuration file " + File() + " " +
                                           c.problem + kReadAgain});

        EXPECT_TRUE(protocol.ReadIniAgain());
        EXPECT_EQ(ProtocolTesting::State(protocol).configPending, 0);
        EXPECT_EQ(ProtocolTesting::State(protocol).serverUrl, "https://127.0.0.1:9000");
        EXPECT_EQ(ProtocolTesting::State(protocol).authName, "zed");
        EXPECT_EQ(ProtocolTesting::State(protocol).userNum, 77);
        EXPECT_TRUE(ProtocolTesting::State(protocol).transport.https);
        EXPECT_EQ(Texts(linesBefore + 1), std::vector<std::string>{kVerifyPeerOff});
    }
}

// A certificate or key file that cannot be opened for want of descriptors (they run out just
// after the host's reader is done) is read again with the file, rather than leaving the object
// on https with nothing trusted, or without its client certificate, until the next Init.
TEST_F(HostReaderTest, ACertificateOrKeyFileShortOfDescriptorsIsReadAgain) {
    const std::string ca = Certificates().File("ca.pem");
    const std::string cert = Certificates().File("client.pem");
    const std::string key = Certificates().File("client.key");
    const std::string transport = "[Transport]\nscheme = https\nca_file = " + ca +
                                  "\nclient_cert = " + cert + "\nclient_key = " + key + "\n";
    // Every kind of call the object makes is made once beforehand: the sanitizers' first check
    // of one needs descriptors of its own.
    {
        CPaProtocol warm;
        ProtocolTesting::State(warm).rtu = &rtu;
        warm.RtuNumber();
    }
    std::unique_ptr<DescriptorShortage> shortage;
    OnNextReaderDestroyed([&] { shortage = std::make_unique<DescriptorShortage>(); });
    const size_t linesBefore = host.Lines().size();
    CPaProtocol& protocol = ReadFile("[LoginInfo]\nserver_urls = 127.0.0.1:9000\n" + transport);
    ASSERT_TRUE(shortage && shortage->Holds());
    EXPECT_EQ(ProtocolTesting::State(protocol).configPending, 1);
    EXPECT_FALSE(protocol.ReadIniAgain());  // still short: said no more
    shortage.reset();
    EXPECT_EQ(Texts(linesBefore),
              std::vector<std::string>{"RTU[12] Transport ca_file \"" + ca +
                                       "\" cannot be read (Too many open files)" + kReadAgain});
    EXPECT_FALSE(ProtocolTesting::State(protocol).transport.tls.authorities);

    EXPECT_TRUE(protocol.ReadIniAgain());
    EXPECT_EQ(ProtocolTesting::State(protocol).serverUrl, "https://127.0.0.1:9000");
    EXPECT_TRUE(ProtocolTesting::State(protocol).transport.https);
    EXPECT_TRUE(ProtocolTesting::State(protocol).transport.tls.authorities);
    EXPECT_TRUE(ProtocolTesting::State(protocol).transport.tls.clientCertificate);
    EXPECT_TRUE(ProtocolTesting::State(protocol).transport.tls.clientKey);
    EXPECT_EQ(host.Lines().size(), linesBefore + 1);  // nothing else to say
}

// Through Init: an https site whose authorities cannot be read at Init (descriptors run out
// just after the host's reader is done) reaches its server over TLS once descriptors are free,
// instead of refusing every server until the next Init.
TEST_F(HostReaderTest, AnHttpsSiteWhoseAuthoritiesWereShortOfDescriptorsIsReachedOnceTheyAreFree) {
    // The module's transfer engine and command watcher start with a first object, while
    // descriptors are plentiful, as in a host that has run for a while.
    // Its site's server never takes a connection, so each of its exchanges holds one socket
    // for the whole bound: none closes to free a descriptor just as the shortage begins.
    StalledListener stalled;
    TemporaryDirectory firstRoot;
    WriteIniFile(firstRoot.path(), "[LoginInfo]\nserver_urls = " + stalled.BaseUrl() + "\n");
    setenv("FEPROOT", firstRoot.path().c_str(), 1);
    CountingRtu& firstRtu = host.AddRtu(1);
    ProtocolParams firstParams = host.ParamsFor(firstRtu);
    CPaProtocol first;
    first.Init(&firstParams);

    const std::string ca = Certificates().File("ca.pem");
    TlsTcpServer server({Certificates().File("server.pem"), Certificates().File("server.key"), ""},
                        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
    WriteIniFile(root.path(), "[LoginInfo]\nserver_urls = " + server.BaseAddress() +
                                  "\n[Transport]\nscheme = https\nca_file = " + ca + "\n");
    setenv("FEPROOT", root.path().c_str(), 1);
    StandInCommandQueue queue;
    ProtocolParams params = host.ParamsFor(rtu);
    params.cmdQueue = &queue;
    ASSERT_TRUE(CallEachHostKindOnce(rtu, queue, 12));

    const size_t linesBefore = host.Lines().size();
    std::unique_ptr<DescriptorShortage> shortage;
    OnNextReaderDestroyed([&] { shortage = std::make_unique<DescriptorShortage>(); });
    CPaProtocol protocol;
    protocol.Init(&params);
    ASSERT_TRUE(shortage && shortage->Holds());
    shortage.reset();

    const auto registered = [&] {
        for (const std::string& bytes : server.Received()) {
            if (bytes.rfind("POST /auth/regappid ", 0) == 0) return true;
        }
        return false;
    };
    EXPECT_TRUE(WaitFor(registered, std::chrono::seconds(20)));
    // The first object reaches no server and logs its own failures meanwhile.
    std::vector<std::string> texts;
    for (const std::string& text : Texts(linesBefore)) {
        if (text.rfind("RTU[12] ", 0) == 0) texts.push_back(text);
    }
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], "RTU[12] Transport ca_file \"" + ca +
                            "\" cannot be read (Too many open files)" + kReadAgain);
    for (const std::string& text : texts) {
        EXPECT_EQ(text.find("cannot be used"), std::string::npos) << text;
    }
}

// Through Init, the registrations carry the file's login to the file's server, whichever
// reader the host has (the last-match and canonical-path readers got the defaults before).
TEST_F(HostReaderTest, RegistrationsCarryTheFilesLoginWithEveryReader) {
    for (const ReaderRule rule : kEveryRule) {
        SCOPED_TRACE(RuleName(rule));
        UseReaderRule(rule);
        HttpTestServer server;
        WriteIniFile(root.path(), "[LoginInfo]\nserver_urls = " + server.BaseAddress() +
                                      "\nauthName = zed\nuserNum = 77\n");
        setenv("FEPROOT", root.path().c_str(), 1);
        ProtocolParams params = host.ParamsFor(rtu);
        {
            CPaProtocol protocol;
            protocol.Init(&params);
            ASSERT_TRUE(server.WaitForRequestsTo("/auth/regappid", 1, std::chrono::seconds(10)));
        }
        const RecordedRequest request = server.RequestsTo("/auth/regappid").front();
        EXPECT_EQ(request.body, "{\"authName\":\"zed\",\"userNum\":77}\n");
    }
}

}  // namespace
