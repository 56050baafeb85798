#include "tests/protocol/protocol_test_host.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "host/host_log.h"

int WatchedQueue::Count(int rtuNumber) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto self = std::this_thread::get_id();
        if (std::find(counters_.begin(), counters_.end(), self) == counters_.end())
            counters_.push_back(self);
    }
    return queue_.Count(rtuNumber);
}

std::vector<std::thread::id> WatchedQueue::Counters() {
    std::lock_guard<std::mutex> lock(mutex_);
    return counters_;
}

void WatchedQueue::Forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    counters_.clear();
}

TemporaryDirectory::TemporaryDirectory() {
    char pattern[] = "/tmp/pa4line-protocol-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void WriteIniFile(const std::string& root, const std::string& text) {
    std::filesystem::create_directories(root + "/cfg");
    std::ofstream(root + "/cfg/Pa4line.ini", std::ios::binary) << text;
}

ProtocolTestHost::ProtocolTestHost()
    : sink_([this](uint16_t, uint16_t, uint8_t) {
          std::lock_guard<std::mutex> lock(mutex_);
          ++reportCount_;
      }) {
    WriteIniFile(root(), "[LoginInfo]\nserver_urls = " + serverAddress() + "\n");
    setenv("FEPROOT", root().c_str(), 1);
    SetHostLogHandler([this](int rtuNumber, unsigned level, const std::string& text) {
        const RecordedLine line{rtuNumber, level, text};
        std::function<void(const RecordedLine&)> watcher;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            watcher = watcher_;
        }
        if (watcher) watcher(line);
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    });
}

ProtocolTestHost::~ProtocolTestHost() {
    SetHostLogHandler({});
    unsetenv("FEPROOT");
}

CountingRtu& ProtocolTestHost::AddRtu(int number, int registrationAnswer, int tokenAnswer) {
    return rtus_.emplace_back(number, registrationAnswer, tokenAnswer);
}

ProtocolParams ProtocolTestHost::ParamsFor(CountingRtu& rtu) {
    ProtocolParams params;
    params.sink = &sink_;
    params.cmdQueue = &queue;
    params.rtu = &rtu;
    return params;
}

std::vector<RecordedLine> ProtocolTestHost::Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

size_t ProtocolTestHost::ReportCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reportCount_;
}

void ProtocolTestHost::OnLine(std::function<void(const RecordedLine&)> watcher) {
    std::lock_guard<std::mutex> lock(mutex_);
    watcher_ = std::move(watcher);
}

size_t ThreadsInProcess() {
    // The first thread made in a process may bring a helper thread of a sanitizer runtime
    // with it; one made here first keeps that out of the counts.
    static const bool settled = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)settled;
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
