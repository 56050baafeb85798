#include "http/reply_parse_budget.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "http/reply_parse_budget_testing.h"
#include "runtime/stop_flag.h"

namespace {

// The stop flag is looked at this often while a share is awaited.
constexpr auto kStopCheck = std::chrono::milliseconds(50);

struct Budget {
    std::mutex mutex;
    std::condition_variable returned;
    size_t inUse = 0;
};

Budget& TheBudget() {
    static Budget* budget = new Budget;  // never destroyed: worker threads may outlive statics
    return *budget;
}

}  // namespace

ReplyParseShare::ReplyParseShare(size_t textBytes, const std::atomic<uint8_t>* stop) {
    if (textBytes <= kUnbudgetedReplyBytes) {
        granted_ = true;
        return;
    }
    large_ = true;
    trim_ = textBytes > kTrimAfterReplyBytes;
    const size_t wanted = std::min(textBytes, kReplyParseBudgetBytes);
    try {
        Budget& budget = TheBudget();
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(kReplyBudgetWaitMilliseconds);
        std::unique_lock<std::mutex> lock(budget.mutex);
        while (budget.inUse + wanted > kReplyParseBudgetBytes) {
            if (Stopped(stop) || std::chrono::steady_clock::now() >= deadline) return;
            budget.returned.wait_for(lock, kStopCheck);
        }
        budget.inUse += wanted;
        bytes_ = wanted;
        granted_ = true;
    } catch (...) {
        granted_ = false;
    }
}

ReplyParseShare::~ReplyParseShare() {
    if (!large_) return;
    Budget& budget = TheBudget();
    bool last = false;
    {
        const std::lock_guard<std::mutex> lock(budget.mutex);
        budget.inUse -= bytes_;
        last = budget.inUse == 0;
    }
    if (bytes_ != 0) budget.returned.notify_all();
        // A freed parse tree or reply text stays with the allocator, in the arena of the thread
        // that made it; without this, each arena that once held a large one would keep it
        // resident.
#if defined(__GLIBC__)
    if (last && trim_) malloc_trim(0);
#endif
}

size_t ReplyParseBytesInUse() {
    Budget& budget = TheBudget();
    const std::lock_guard<std::mutex> lock(budget.mutex);
    return budget.inUse;
}
