/*
 * Puts a command queue, a report sink and a log handler behind one mutex, so a test that holds it
 * stalls calls into the host and can tell from the counters how far they got.
 */
#include "tests/ends/locking_host.h"

#include "host/host_log.h"

LockingHost::LockingHost() {
    SetHostLogHandler([this](int, unsigned, const std::string&) {
        std::lock_guard<std::mutex> guard(lock);
        ++lines;
    });
}

LockingHost::~LockingHost() {
    SetHostLogHandler({});
}

int LockingHost::Queue::Count(int rtuNumber) {
    // Raised outside the lock, so a blocked call shows: 3 entered and 2 returned means one is
    // still inside.
    ++host_.countsEntered;
    int count = 0;
    {
        std::lock_guard<std::mutex> guard(host_.lock);
        count = host_.commands.Count(rtuNumber);
    }
    ++host_.countsReturned;
    return count;
}

int LockingHost::Queue::Get(int rtuNumber, HostCommand* command) {
    std::lock_guard<std::mutex> guard(host_.lock);
    return host_.commands.Get(rtuNumber, command);
}

void LockingHost::Queue::Pop(int rtuNumber) {
    std::lock_guard<std::mutex> guard(host_.lock);
    ++host_.pops;
    host_.commands.Pop(rtuNumber);
}

void LockingHost::Sink::Report(uint16_t, uint16_t, uint8_t) {
    std::lock_guard<std::mutex> guard(host_.lock);
    ++host_.reports;
}
