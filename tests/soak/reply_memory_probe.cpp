// Child process of the reply-memory test: N protocol objects poll a server that answers
// every directory poll with the worst replies at the same moment, while this process's
// resident memory is sampled. Prints one line of figures and exits 0.
//
//   reply_memory_probe SERVER_ADDRESS RTUS
//
// Figures (KiB, milliseconds): idle=VmRSS before the polls, peak=highest VmRSS sampled during
// them, hwm=VmHWM at the end, after=VmRSS after the polls, cpu=the most CPU one poll took,
// counts=the count lines logged (each a reply that parsed).

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host-stand-in/stand_in_objects.h"
#include "host/host_log.h"
#include "protocol/pa_protocol.h"
#include "protocol/pa_protocol_testing.h"
#include "runtime/transfer_engine.h"
#include "tests/soak/memory_probe.h"

namespace {

long ThreadCpuMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

long Rss() {
    long rss = 0;
    long hwm = 0;
    ReadProcessMemory(getpid(), rss, hwm);
    return rss;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: reply_memory_probe SERVER_ADDRESS RTUS\n");
        return 2;
    }
    const std::string serverUrl = std::string("http://") + argv[1];
    const int rtus = std::atoi(argv[2]);
    // The objects are set up by hand, without the Init that would take it.
    const TransferEngineUse engineUse;
    std::atomic<int> counts{0};
    SetHostLogHandler([&counts](int, unsigned, const std::string& line) {
        if (line.rfind("Num of ", 0) == 0) ++counts;
    });
    StandInSink sink([](uint16_t, uint16_t, uint8_t) {});
    StandInCommandQueue queue;
    std::deque<StandInRtu> rtuObjects;
    std::vector<std::unique_ptr<CPaProtocol>> protocols;
    for (int i = 0; i < rtus; ++i) {
        rtuObjects.emplace_back(i + 1, 0, 0);
        auto protocol = std::make_unique<CPaProtocol>();
        ProtocolTesting::State(*protocol).sink = &sink;
        ProtocolTesting::State(*protocol).cmdQueue = &queue;
        ProtocolTesting::State(*protocol).rtu = &rtuObjects.back();
        ProtocolTesting::State(*protocol).serverUrl = serverUrl;
        ProtocolTesting::State(*protocol).zoneBitCount = 16;
        ProtocolTesting::State(*protocol).subsystemBitCount = 32;
        ProtocolTesting::State(*protocol).idle = 1;
        protocols.push_back(std::move(protocol));
    }

    // Every thread first makes one exchange that the server refuses at once, so that the
    // threads' stacks and the library's state count as idle; then all poll together.
    std::mutex mutex;
    std::condition_variable changed;
    int ready = 0;
    bool go = false;
    std::atomic<long> worstCpu{0};
    std::vector<std::thread> threads;
    for (auto& protocol : protocols) {
        threads.emplace_back([&, p = protocol.get()] {
            p->RegAppId("warm-up", 1);
            {
                std::unique_lock<std::mutex> lock(mutex);
                ++ready;
                changed.notify_all();
                changed.wait(lock, [&] { return go; });
            }
            for (void (CPaProtocol::*poll)() :
                 {&CPaProtocol::QueryCallStations, &CPaProtocol::QuerySubsystems,
                  &CPaProtocol::QueryZones}) {
                const long before = ThreadCpuMilliseconds();
                (p->*poll)();
                const long took = ThreadCpuMilliseconds() - before;
                long seen = worstCpu.load();
                while (took > seen && !worstCpu.compare_exchange_weak(seen, took)) {
                }
            }
        });
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return ready == rtus; });
    }
    const long idle = Rss();
    std::atomic<bool> sampling{true};
    std::atomic<long> peak{idle};
    std::thread sampler([&] {
        while (sampling) {
            peak = std::max(peak.load(), Rss());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    {
        const std::lock_guard<std::mutex> lock(mutex);
        go = true;
    }
    changed.notify_all();
    for (std::thread& thread : threads) thread.join();
    sampling = false;
    sampler.join();
    long rss = 0;
    long hwm = 0;
    ReadProcessMemory(getpid(), rss, hwm);
    std::printf("idle=%ld peak=%ld hwm=%ld after=%ld cpu=%ld counts=%d\n", idle, peak.load(), hwm,
                rss, worstCpu.load(), counts.load());
    std::fflush(stdout);
    protocols.clear();
    return 0;
}
