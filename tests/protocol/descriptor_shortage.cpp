#include "tests/protocol/descriptor_shortage.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "host-stand-in/stand_in_objects.h"
#include "host/worker_thread.h"
#include "tests/support/wait_for.h"

namespace {

int HighestOpenDescriptor() {
    int highest = 2;
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr) return 1024;
    while (const dirent* entry = readdir(directory)) {
        // The entries "." and ".." convert to 0 and so cannot raise the result.
        const int number = std::atoi(entry->d_name);
        if (number > highest) highest = number;
    }
    closedir(directory);
    return highest;
}

}  // namespace

DescriptorShortage::DescriptorShortage(int spare) {
    if (getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    rlimit lowered = saved_;
    // If 40 is the highest, the limit becomes 72 and 71 is the last number open can give.
    lowered.rlim_cur = static_cast<rlim_t>(HighestOpenDescriptor() + 32);
    if (lowered.rlim_cur > saved_.rlim_cur) lowered.rlim_cur = saved_.rlim_cur;
    if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) return;
    holds_ = true;
    for (;;) {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        taken_.push_back(fd);
    }
    for (int i = 0; i < spare && !taken_.empty(); ++i) {
        close(taken_.back());
        taken_.pop_back();
    }
}

void DescriptorShortage::End() {
    for (const int fd : taken_) close(fd);
    taken_.clear();
    if (holds_) setrlimit(RLIMIT_NOFILE, &saved_);
    // Together with the emptied list, this makes a second End, such as the destructor's, do
    // nothing.
    holds_ = false;
}

bool CallEachHostKindOnce(CRtuObject& rtu, CCommandQueue& queue, int rtuNumber) {
    rtu.GetRtuNumber();
    HostCommand command;
    queue.Count(rtuNumber);
    queue.Get(rtuNumber, &command);
    queue.Pop(rtuNumber);
    StandInSink quiet([](uint16_t, uint16_t, uint8_t) {});
    static_cast<CHostSink&>(quiet).Report(0, 0, 0);
    static std::atomic<bool> ran{false};
    ran = false;
    CreateWorkerThread(
        [](void*) -> void* {
            ran = true;
            return nullptr;
        },
        nullptr, 100);
    return WaitFor([] { return ran.load(); }, std::chrono::seconds(5));
}
