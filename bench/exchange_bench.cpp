// Exchange overhead: one HttpRequest against a plain libcurl easy request with a fresh
// handle, to the same loopback server with the same request and reply bodies.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_bodies.h"
#include "bench/loopback_server.h"
#include "bench/plain_request.h"
#include "bench/ratio_reporter.h"
#include "http/header_texts.h"
#include "http/http_request.h"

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
};

void RunHttpRequest(benchmark::State& state, const Exchange& exchange) {
    const std::string headers = TokenHeaders(kToken);
    for (auto _ : state) {
        std::string reply;
        const int result = HttpRequest(exchange.url, headers, exchange.body, reply);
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

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    LoopbackServer server;
    const std::string startMicReply = StartMicReplyBody();
    const std::string zonesReply = DirectoryReplyBody(DirectoryList::kZones, kDirectoryZones);
    server.Reply("POST", kStartMicPath, startMicReply);
    server.Reply("GET", kZonesPath, zonesReply);

    std::printf("start-mic: %zu-byte request, %zu-byte reply; zones: %zu zones, %zu-byte reply\n",
                StartMicRequestBody().size(), startMicReply.size(), kDirectoryZones,
                zonesReply.size());
    ReportLargeReplies(server);

    Register("start_mic", {"POST", server.BaseUrl() + kStartMicPath, StartMicRequestBody(),
                           startMicReply.size()});
    Register("zones_200", {"GET", server.BaseUrl() + kZonesPath, "", zonesReply.size()});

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
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.AllGoalsMet() ? 0 : 3;
}
