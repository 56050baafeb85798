// An object started while the process is out of descriptors: its https site file cannot be
// read at Init. Nothing may go out on the defaults (plain http to the default server) from
// either thread, and once descriptors are free the object reaches the server of its file.

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "host-stand-in/stand_in_objects.h"
#include "runtime/command_watcher.h"
#include "runtime/transfer_engine.h"
#include "tests/protocol/descriptor_shortage.h"
#include "tests/protocol/protocol_test_host.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tls_tcp_server.h"

namespace {

constexpr char kShortReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
constexpr int kRtu = 7;

struct Report {
    uint16_t rtuNumber;
    uint16_t kind;
    uint8_t value;
};

class Reports {
  public:
    void Add(uint16_t rtuNumber, uint16_t kind, uint8_t value) {
        std::lock_guard<std::mutex> lock(mutex_);
        reports_.push_back({rtuNumber, kind, value});
    }
    std::vector<Report> All() {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_;
    }

  private:
    std::mutex mutex_;
    std::vector<Report> reports_;
};

size_t OpenDescriptorCount() {
    size_t count = 0;
    if (DIR* directory = opendir("/proc/self/fd")) {
        while (readdir(directory) != nullptr) ++count;
        closedir(directory);
    }
    return count;
}

size_t LinesSaying(ProtocolTestHost& host, const std::string& text) {
    size_t count = 0;
    for (const LogLine& line : host.Lines()) {
        if (line.rtuNumber == kRtu && line.text.find(text) != std::string::npos) ++count;
    }
    return count;
}

bool RegistrationArrived(const TlsTcpServer& server) {
    for (const std::string& bytes : server.Received()) {
        if (bytes.rfind("POST /auth/regappid ", 0) == 0) return true;
    }
    return false;
}

TEST(SettingsShortage, AnHttpsSiteIsWaitedForWithoutAnyExchangeAndReachedOnceDescriptorsAreFree) {
    ProtocolTestHost host;
    // The module's transfer engine and command watcher start with a first object, while
    // descriptors are plentiful, as in a host that has run for a while; the test's own uses
    // keep them once that object is gone.
    const TransferEngineUse engine;
    const CommandWatcherUse watcher;
    {
        CountingRtu& firstRtu = host.AddRtu(1);
        ProtocolParams firstParams = host.ParamsFor(firstRtu);
        CPaProtocol first;
        first.Init(&firstParams);
        // Its first exchanges are over before the shortage: the sanitizers' first check of
        // each kind of object an exchange makes and frees needs descriptors of its own.
        ASSERT_TRUE(WaitFor([&] { return host.ReportCount() >= 2; }, std::chrono::seconds(20)));
    }
    // Gone before the shortage, so that none of its sockets closes during it and frees a
    // number: what it left to the engine is closed once the count stays put.
    ASSERT_TRUE(WaitFor(
        [] {
            const size_t before = OpenDescriptorCount();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return OpenDescriptorCount() == before;
        },
        std::chrono::seconds(10)));

    const std::string certificates = Certificates().File("ca.pem");
    TlsTcpServer server({Certificates().File("server.pem"), Certificates().File("server.key"), ""},
                        kShortReply);
    TemporaryDirectory root;
    WriteIniFile(root.path(), "[LoginInfo]\nserver_urls = " + server.BaseAddress() +
                                  "\n[Transport]\nscheme = https\nca_file = " + certificates +
                                  "\n");
    setenv("FEPROOT", root.path().c_str(), 1);

    Reports reports;
    StandInSink sink([&](uint16_t rtuNumber, uint16_t kind, uint8_t value) {
        reports.Add(rtuNumber, kind, value);
    });
    StandInCommandQueue queue;
    CountingRtu& rtu = host.AddRtu(kRtu);
    ProtocolParams params;
    params.sink = &sink;
    params.cmdQueue = &queue;
    params.rtu = &rtu;
    ASSERT_TRUE(CallEachHostKindOnce(rtu, queue, kRtu));
    const std::string failure =
        "cannot be read (Too many open files), it will be read again before any request is sent";
    const auto answered = [&] {
        for (const Report& report : reports.All()) {
            if (report.kind == kReportCommandAnswer) return true;
        }
        return false;
    };
    std::vector<Report> meanwhile;
    size_t connectionsMeanwhile = 0;
    CPaProtocol protocol;
    {
        DescriptorShortage shortage;
        ASSERT_TRUE(shortage.Holds());
        protocol.Init(&params);
        // A command meanwhile is answered no, without a request, after a link report of 0 as
        // every answer follows one.
        queue.Push(kRtu, host_command::MakeStartMicCommand(1, 1, 1));
        EXPECT_TRUE(WaitFor(answered, std::chrono::seconds(5)));
        // Time for many turns of the service loop, each of which reads the file again.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        // Taken before the descriptors come free: the object may reach its server at once after.
        meanwhile = reports.All();
        connectionsMeanwhile = server.ConnectionCount();
    }
    ASSERT_EQ(meanwhile.size(), 2u);  // no other link report: no exchange was made
    EXPECT_EQ(meanwhile[0].rtuNumber, kRtu);
    EXPECT_EQ(meanwhile[0].kind, kReportLinkState);
    EXPECT_EQ(meanwhile[0].value, 0);
    EXPECT_EQ(meanwhile[1].rtuNumber, kRtu);
    EXPECT_EQ(meanwhile[1].kind, kReportCommandAnswer);
    EXPECT_EQ(meanwhile[1].value, 0);
    EXPECT_EQ(connectionsMeanwhile, 0u);
    EXPECT_EQ(LinesSaying(host, failure), 1u);

    // Descriptors are free again: the site's server is reached, over TLS.
    EXPECT_TRUE(WaitFor([&] { return RegistrationArrived(server); }, std::chrono::seconds(20)));
    EXPECT_GE(server.HandshakeCount(), 1u);
    for (const Report& report : reports.All()) {
        SCOPED_TRACE(report.kind);
        EXPECT_EQ(report.rtuNumber, kRtu);
    }
    EXPECT_EQ(LinesSaying(host, failure), 1u);          // once for the whole episode
    EXPECT_EQ(LinesSaying(host, "defaults used"), 0u);  // they never were
}

}  // namespace
