// Reply handling: the directory polls' parse and index of replies of 10, 1,000 and 100,000
// entries, against a plain strict parse of the same text. Runs the real poll code with the
// stand-in for HttpRequest of reply_seam.h, so that neither the loopback connection nor the
// transfer of megabytes hides the cost of the reply handling itself.

#include <benchmark/benchmark.h>
#include <json/json.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_bodies.h"
#include "bench/ratio_reporter.h"
#include "bench/reply_seam.h"
#include "protocol/pa_protocol.h"
#include "protocol/pa_protocol_testing.h"

namespace {

constexpr int64_t kEntryCounts[] = {10, 1000, 100000};
constexpr DirectoryList kLists[] = {DirectoryList::kCallStations, DirectoryList::kSubsystems,
                                    DirectoryList::kZones};

// The object as Init leaves it, without threads, an RTU object or a sink: reports go
// nowhere and log lines to a host log without a handler.
std::unique_ptr<CPaProtocol> PollingObject() {
    auto protocol = std::make_unique<CPaProtocol>();
    ProtocolTesting::State(*protocol).serverUrl = "http://127.0.0.1:8086";
    ProtocolTesting::State(*protocol).zoneBitCount = 16;
    ProtocolTesting::State(*protocol).subsystemBitCount = 32;
    ProtocolTesting::State(*protocol).idle = 1;
    std::lock_guard<std::mutex> lock(ProtocolTesting::State(*protocol).stateMutex);
    ProtocolTesting::State(*protocol).token = std::string(64, 't');
    return protocol;
}

size_t Poll(CPaProtocol& protocol, DirectoryList list) {
    switch (list) {
        case DirectoryList::kCallStations:
            protocol.QueryCallStations();
            return ProtocolTesting::State(protocol).callStations.size();
        case DirectoryList::kSubsystems:
            protocol.QuerySubsystems();
            return ProtocolTesting::State(protocol).subsystems.size();
        case DirectoryList::kZones:
            protocol.QueryZones();
            return ProtocolTesting::State(protocol).zones.size();
    }
    return 0;
}

// The entries a poll keeps of its list: those its index is built from (zones: one per bit of
// the mask). The count line has the full count.
size_t KeptEntries(DirectoryList list, size_t entries) {
    const size_t kept = list == DirectoryList::kCallStations ? 8
                        : list == DirectoryList::kSubsystems ? 32
                                                             : 16;
    return std::min(entries, kept);
}

void RunPoll(benchmark::State& state, DirectoryList list) {
    const size_t entries = static_cast<size_t>(state.range(0));
    const std::string reply = DirectoryReplyBody(list, entries);
    std::unique_ptr<CPaProtocol> protocol = PollingObject();
    SetSeamReply(&reply);
    for (auto _ : state) {
        if (Poll(*protocol, list) != KeptEntries(list, entries)) {
            state.SkipWithError("the poll did not take the list");
            break;
        }
    }
    SetSeamReply(nullptr);
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}

// The reference: what any reader of the reply must pay, the strict parse alone.
void RunPlainParse(benchmark::State& state, DirectoryList list) {
    const std::string reply = DirectoryReplyBody(list, static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        Json::Reader reader(Json::Features::strictMode());
        Json::Value root;
        if (!reader.parse(reply, root, true)) {
            state.SkipWithError("the reply did not parse");
            break;
        }
        benchmark::DoNotOptimize(root);
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}

std::string PollName(DirectoryList list) {
    return std::string("replies/poll/") + DirectoryListName(list);
}

std::string ParseName(DirectoryList list) {
    return std::string("replies/plain_parse/") + DirectoryListName(list);
}

void Register(DirectoryList list) {
    for (auto* family :
         {benchmark::RegisterBenchmark(PollName(list).c_str(), RunPoll, list),
          benchmark::RegisterBenchmark(ParseName(list).c_str(), RunPlainParse, list)}) {
        for (const int64_t entries : kEntryCounts) family->Arg(entries);
        family->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);
    }
}

std::string WithEntries(const std::string& name, int64_t entries) {
    return name + "/" + std::to_string(entries);
}

// Per list: the cost per entry of the larger replies against that of 1,000 entries (linear
// growth keeps it near 1), for the poll and for the plain parse, which shows what the reader
// and the memory contribute; and the poll against the plain parse of the same reply.
std::vector<RatioLine> RatioLines() {
    std::vector<RatioLine> lines;
    for (const DirectoryList list : kLists) {
        const std::string name = DirectoryListName(list);
        for (const auto& [what, family] : {std::make_pair("poll", PollName(list)),
                                           std::make_pair("plain parse", ParseName(list))}) {
            lines.push_back({name + ", " + what + ": per entry, 100,000 / 1,000",
                             WithEntries(family, 100000), WithEntries(family, 1000), 100000, 1000,
                             0});
            lines.push_back({name + ", " + what + ": per entry, 1,000 / 10",
                             WithEntries(family, 1000), WithEntries(family, 10), 1000, 10, 0});
        }
        for (const int64_t entries : kEntryCounts) {
            lines.push_back({name + ": poll / plain parse, " + std::to_string(entries),
                             WithEntries(PollName(list), entries),
                             WithEntries(ParseName(list), entries), 1, 1, 0});
        }
    }
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    for (const DirectoryList list : kLists) Register(list);

    std::vector<std::string> defaults = {"--benchmark_repetitions=10",
                                         "--benchmark_enable_random_interleaving=true",
                                         "--benchmark_min_time=0.2"};
    std::vector<char*> arguments = WithDefaultFlags(argc, argv, defaults);
    int count = static_cast<int>(arguments.size()) - 1;
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 2;

    RatioReporter reporter(RatioLines());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
