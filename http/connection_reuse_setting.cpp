#include "http/connection_reuse_setting.h"

#include <algorithm>
#include <atomic>

namespace {

// Plain atomics: nothing runs for them at exit, when worker threads may still read them.
std::atomic<bool> keepAliveSetting{false};
std::atomic<long> maxConnectionsSetting{8};

}  // namespace

void SetConnectionReuse(bool keepAlive, long maxConnections) {
    maxConnectionsSetting = std::max(1L, maxConnections);
    keepAliveSetting = keepAlive;
}

bool KeepsConnections() {
    return keepAliveSetting;
}

long MostConnections() {
    return maxConnectionsSetting;
}
