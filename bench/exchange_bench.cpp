// Exchange overhead: one HttpRequest against a plain libcurl easy request with a fresh
// handle, to the same loopback server with the same request and reply bodies; and the cost
// of TLS: HttpRequest over HTTPS against HttpRequest over HTTP.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_bodies.h"
#include "bench/loopback_server.h"
#include "bench/plain_request.h"
#include "bench/ratio_reporter.h"
#include "http/system_trust_store.h"
#include "pa/header_texts.h"
#include "pa/http_request.h"
#include "runtime/transfer_engine.h"

namespace {

constexpr char kStartMicPath[] = "/manual/api/pa/start_mic";
constexpr char kZonesPath[] = "/manual/api/pa/zones";
constexpr size_t kDirectoryZones = 200;
constexpr size_t kLargeList = 100000;

// A token of the length the PA server grants.
const std::string kToken(64, 't');

struct Exchange {
    std::string method;
    std::string url;
    std::string body;
    size_t replyLength;
    const TlsSettings* tls = nullptr;
};

void RunHttpRequest(benchmark::State& state, const Exchange& exchange) {
    const std::string headers = TokenHeaders(kToken);
    for (auto _ : state) {
        std::string reply;
        const int result =
            HttpRequest(exchange.url, headers, exchange.body, reply, nullptr, exchange.tls);
        if (result != kHttpReply || reply.size() != exchange.replyLength) {
            state.SkipWithError("HttpRequest got no whole reply");
            break;
        }
    }
}

void RunPlainRequest(benchmark::State& state, const Exchange& exchange) {
    const std::string headers = TokenHeaders(kToken);
    for (auto _ : state) {
        std::string reply;
        if (!PlainRequest(exchange.method, exchange.url, headers, exchange.body, reply) ||
            reply.size() != exchange.replyLength) {
            state.SkipWithError("the plain request got no whole reply");
            break;
        }
    }
}

void Register(const std::string& name, const Exchange& exchange) {
    benchmark::RegisterBenchmark(("exchange/HttpRequest/" + name).c_str(), RunHttpRequest, exchange)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("exchange/plain/" + name).c_str(), RunPlainRequest, exchange)
        ->UseRealTime();
}

// Directory replies of the size that the reply benchmarks parse, sent through the real
// exchange: says whether HttpRequest hands them over whole.
void ReportLargeReplies(LoopbackServer& server) {
    std::printf("Directory replies of %zu entries through HttpRequest:\n", kLargeList);
    const std::string headers = TokenHeaders(kToken);
    for (DirectoryList list :
         {DirectoryList::kCallStations, DirectoryList::kSubsystems, DirectoryList::kZones}) {
        const std::string body = DirectoryReplyBody(list, kLargeList);
        const std::string path = std::string("/bench/large/") + DirectoryListName(list);
        server.Reply("GET", path, body);
        std::string reply;
        const int result = HttpRequest(server.BaseUrl() + path, headers, std::string(), reply);
        const bool whole = result == kHttpReply && reply == body;
        std::printf("  %-14s %9zu bytes: result %2d, %s\n", DirectoryListName(list), body.size(),
                    result, whole ? "handed over whole" : "NOT handed over");
    }
    std::printf("\n");
    std::fflush(stdout);
}

PemText FileText(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    if (!file) throw std::runtime_error("cannot read " + path);
    return std::make_shared<const std::string>(text.str());
}

// A throw-away authority and server certificate, made by the tree's script.
class Certificates {
  public:
    Certificates() {
        char pattern[] = "/tmp/pa-bench-certs-XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        directory_ = pattern;
        const std::string command =
            std::string(PA_SOURCE_DIR "/scripts/make-test-certificates.sh ") + directory_;
        if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot run " + command);
    }
    ~Certificates() { std::filesystem::remove_all(directory_); }
    std::string File(const std::string& name) const { return directory_ + "/" + name; }

  private:
    std::string directory_;
};

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const Certificates certificates;
    LoopbackServer server;
    LoopbackServer secure(certificates.File("server.pem"), certificates.File("server.key"));
    // The engine runs all along, as it does while a host has objects.
    const TransferEngineUse engineUse;
    // One authority, as a site's own "ca_file"; and the system's whole bundle, as a site
    // without one trusts (read once, as Init does).
    TlsSettings ownAuthority;
    ownAuthority.authorities = TrustStore::ForPem(FileText(certificates.File("ca.pem")));
    TlsSettings systemStore;
    systemStore.authorities = TrustStore::ForPem(std::make_shared<const std::string>(
        *FileText(SystemTrustStorePath()) + *FileText(certificates.File("ca.pem"))));
    const std::string startMicReply = StartMicReplyBody();
    const std::string zonesReply = DirectoryReplyBody(DirectoryList::kZones, kDirectoryZones);
    server.Reply("POST", kStartMicPath, startMicReply);
    server.Reply("GET", kZonesPath, zonesReply);
    secure.Reply("POST", kStartMicPath, startMicReply);
    secure.Reply("GET", kZonesPath, zonesReply);

    std::printf("start-mic: %zu-byte request, %zu-byte reply; zones: %zu zones, %zu-byte reply\n",
                StartMicRequestBody().size(), startMicReply.size(), kDirectoryZones,
                zonesReply.size());
    ReportLargeReplies(server);

    Register("start_mic", {"POST", server.BaseUrl() + kStartMicPath, StartMicRequestBody(),
                           startMicReply.size()});
    Register("zones_200", {"GET", server.BaseUrl() + kZonesPath, "", zonesReply.size()});
    // The transfers run on the module's engine thread, so the TLS figures take the CPU time of
    // the whole process, which includes the loopback server's side of each exchange, against
    // plain HttpRequest measured the same way.
    const auto registerProcessCpu = [&](const std::string& name, const Exchange& exchange) {
        benchmark::RegisterBenchmark(name.c_str(), RunHttpRequest, exchange)
            ->MeasureProcessCPUTime()
            ->UseRealTime();
    };
    const auto registerHttps = [&](const std::string& name, const Exchange& exchange) {
        registerProcessCpu("exchange/HttpRequest_https/" + name, exchange);
    };
    registerProcessCpu(
        "exchange/HttpRequest_http/start_mic",
        {"POST", server.BaseUrl() + kStartMicPath, StartMicRequestBody(), startMicReply.size()});
    registerProcessCpu("exchange/HttpRequest_http/zones_200",
                       {"GET", server.BaseUrl() + kZonesPath, "", zonesReply.size()});
    registerHttps("start_mic", {"POST", secure.BaseUrl() + kStartMicPath, StartMicRequestBody(),
                                startMicReply.size(), &ownAuthority});
    registerHttps("zones_200",
                  {"GET", secure.BaseUrl() + kZonesPath, "", zonesReply.size(), &ownAuthority});
    registerHttps("start_mic_system_store",
                  {"POST", secure.BaseUrl() + kStartMicPath, StartMicRequestBody(),
                   startMicReply.size(), &systemStore});

    // Repetitions in random order, so that drift of the shared machine falls on both sides.
    std::vector<std::string> defaults = {"--benchmark_repetitions=30",
                                         "--benchmark_enable_random_interleaving=true",
                                         "--benchmark_min_time=0.2"};
    std::vector<char*> arguments = WithDefaultFlags(argc, argv, defaults);
    int count = static_cast<int>(arguments.size()) - 1;
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 2;

    RatioReporter reporter({
        {"HttpRequest / plain, start-mic", "exchange/HttpRequest/start_mic",
         "exchange/plain/start_mic", 1, 1, 1.15},
        {"HttpRequest / plain, 200-zone directory", "exchange/HttpRequest/zones_200",
         "exchange/plain/zones_200", 1, 1, 1.15},
        {"HTTPS / HTTP, start-mic (own authority), process CPU",
         "exchange/HttpRequest_https/start_mic", "exchange/HttpRequest_http/start_mic", 1, 1, 0},
        {"HTTPS / HTTP, 200-zone directory (own authority), process CPU",
         "exchange/HttpRequest_https/zones_200", "exchange/HttpRequest_http/zones_200", 1, 1, 0},
        {"HTTPS / HTTP, start-mic (system store), process CPU",
         "exchange/HttpRequest_https/start_mic_system_store", "exchange/HttpRequest_http/start_mic",
         1, 1, 0},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.AllGoalsMet() ? 0 : 3;
}
