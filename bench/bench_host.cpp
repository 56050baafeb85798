#include "bench/bench_host.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "host/host_log.h"
#include "tools/fephost/protocol_module.h"

namespace {

constexpr char kZonePollLine[] = "Num of zones id ";
constexpr char kRegistrationLine[] = "regappid success";
constexpr unsigned kEnders = 64;  // threads that destroy the objects side by side

}  // namespace

std::string TransportSection(const std::string& keepAlive, const std::string& maxConnections) {
    // An empty keepAlive drops maxConnections too. With "1" and "4" the section holds keep_alive=1
    // and max_connections=4, a line each.
    if (keepAlive.empty()) return std::string();
    std::string section = "[Transport]\nkeep_alive=" + keepAlive + "\n";
    if (!maxConnections.empty()) section += "max_connections=" + maxConnections + "\n";
    return section;
}

BenchHost::BenchHost(const std::string& pluginPath, const std::string& serverAddress,
                     const std::string& extraIni)
    : sink_([this](uint16_t rtuNumber, uint16_t kind, uint8_t value) {
          Report(rtuNumber, kind, value);
      }) {
    std::string error;
    createProtocol_ = LoadProtocolModule(pluginPath, error);
    if (createProtocol_ == nullptr) throw std::runtime_error(error);
    serverAddress_ = serverAddress;
    extraIni_ = extraIni;
    // The file has to be in place before StartRtu runs an Init, which reads it.
    WriteIniFile(root_.path(), LoginSection(serverAddress) + extraIni);
    UseSiteRoot(root_.path());
    SetHostLogHandler([this](int rtuNumber, unsigned /*level*/, const std::string& line) {
        LogLine(rtuNumber, line);
    });
}

BenchHost::~BenchHost() {
    // The objects go first, while the sink, the queue and the log handler they use still exist.
    // Only then is the handler cleared, since it holds a pointer to this host.
    StopRtus();
    SetHostLogHandler({});
}

void BenchHost::StartRtus(int count) {
    // The counters exist, all zero, before the first object starts, because a report or log line
    // may look them up from then on.
    counts_.reset(new RtuCounts[static_cast<size_t>(count)]);
    rtuCount_ = count;
    for (int number = 1; number <= count; ++number) StartRtu(number);
}

void BenchHost::AddRtu(int number, const std::string& serverAddress, const std::string& extraIni) {
    WriteIniFile(root_.path(), LoginSection(serverAddress) + extraIni);
    StartRtu(number);  // its Init reads the file before it returns
    WriteIniFile(root_.path(), LoginSection(serverAddress_) + extraIni_);
}

void BenchHost::StartRtu(int number) {
    CProtocolBase* protocol = createProtocol_();
    if (protocol == nullptr) throw std::runtime_error("CreateProtocol gave no object");
    // Listed before Init runs, so that StopRtus deletes the object even when Init throws.
    protocols_.push_back(protocol);
    // Periods of 0: the plug-in's own defaults, as an RTU configured without them.
    rtus_.emplace_back(number, 0, 0);
    ProtocolParams params;
    params.sink = &sink_;
    params.cmdQueue = &queue_;
    params.rtu = &rtus_.back();
    protocol->Init(&params);
}

// Counts the RTUs with at least one zone poll, every 100 ms. The count is taken before the
// deadline is checked, so a timeout still returns a fresh number, lower than rtuCount_ when some
// RTU is late.
int BenchHost::WaitUntilPolling(std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int polling = 0;
        for (int i = 0; i < rtuCount_; ++i)
            polling += counts_[static_cast<size_t>(i)].zonePolls > 0;
        if (polling == rtuCount_ || std::chrono::steady_clock::now() >= deadline) return polling;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void BenchHost::StopRtus() {
    std::vector<CProtocolBase*> protocols;
    // Emptying the member makes a second call harmless: the destructor finds nothing left to
    // delete after an explicit StopRtus.
    protocols.swap(protocols_);
    std::atomic<size_t> next{0};
    std::vector<std::thread> enders;
    // At most one thread per object: 10 objects get 10 threads, 200 get 64, none get none.
    for (unsigned i = 0; i < std::min<size_t>(kEnders, protocols.size()); ++i) {
        enders.emplace_back([&] {
            // The atomic counter hands out each index once, so no object is deleted twice, and a
            // thread held up by a slow object leaves the rest to the others.
            for (size_t k = next++; k < protocols.size(); k = next++) delete protocols[k];
        });
    }
    for (std::thread& ender : enders) ender.join();
}

// The counters are read one after the other while plug-in threads may still add to them, so a sum
// taken during a run is not a snapshot of one moment.
long BenchHost::LinkUp() const {
    long sum = 0;
    for (int i = 0; i < rtuCount_; ++i) sum += counts_[static_cast<size_t>(i)].linkUp;
    return sum;
}

long BenchHost::LinkDown() const {
    long sum = 0;
    for (int i = 0; i < rtuCount_; ++i) sum += counts_[static_cast<size_t>(i)].linkDown;
    return sum;
}

long BenchHost::ZonePolls() const {
    long sum = 0;
    for (int i = 0; i < rtuCount_; ++i) sum += counts_[static_cast<size_t>(i)].zonePolls;
    return sum;
}

std::vector<long> BenchHost::ZonePollsOfEach() const {
    std::vector<long> each;
    each.reserve(static_cast<size_t>(rtuCount_));
    for (int i = 0; i < rtuCount_; ++i) each.push_back(counts_[static_cast<size_t>(i)].zonePolls);
    return each;
}

long BenchHost::Registrations() const {
    long sum = 0;
    for (int i = 0; i < rtuCount_; ++i) sum += counts_[static_cast<size_t>(i)].registrations;
    return sum;
}

RtuCounts* BenchHost::CountsOf(int rtuNumber) const {
    // An RTU from AddRtu ends here: after StartRtus(200), number 201 has no counters and gives
    // null.
    if (rtuNumber < 1 || rtuNumber > rtuCount_) return nullptr;
    return &counts_[static_cast<size_t>(rtuNumber - 1)];
}

void BenchHost::Report(uint16_t rtuNumber, uint16_t kind, uint8_t value) {
    // Answers are passed on before the counters are looked up, so the observer also gets those of
    // an RTU that is not counted and has to check the number itself.
    if (kind == kReportCommandAnswer) {
        if (answerObserver_) answerObserver_(rtuNumber, value);
        return;
    }
    RtuCounts* counts = CountsOf(rtuNumber);
    if (counts == nullptr || kind != kReportLinkState) return;
    ++(value != 0 ? counts->linkUp : counts->linkDown);
}

void BenchHost::LogLine(int rtuNumber, const std::string& line) {
    RtuCounts* counts = CountsOf(rtuNumber);
    if (counts == nullptr) return;
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test that does not scan the rest.
    if (line.rfind(kZonePollLine, 0) == 0) ++counts->zonePolls;
    if (line.rfind(kRegistrationLine, 0) == 0) ++counts->registrations;
    // The plug-in says once when the kept connections cannot carry the polls; a run shows it.
    if (line.find("max_connections") != std::string::npos)
        std::fprintf(stderr, "pa-bench: log: %s\n", line.c_str());
}
