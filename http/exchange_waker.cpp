#include "http/exchange_waker.h"

namespace {
// A plain pointer: no destructor of its own, so nothing runs for it when a thread ends.
thread_local ExchangeWaker* threadWaker = nullptr;
}  // namespace

void ExchangeWaker::Wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (exchangeMutex_ == nullptr) return;
    // Under the exchange's own lock: its wait either has not yet looked at the stop flag (and
    // will see it set) or is waiting and gets the notice.
    std::lock_guard<std::mutex> exchangeLock(*exchangeMutex_);
    exchangeChanged_->notify_all();
}

void ExchangeWaker::Watch(std::mutex* mutex, std::condition_variable* changed) {
    std::lock_guard<std::mutex> lock(mutex_);
    exchangeMutex_ = mutex;
    exchangeChanged_ = changed;
}

ExchangeWaker* ThreadExchangeWaker() {
    return threadWaker;
}

void InstallThreadExchangeWaker(ExchangeWaker* waker) {
    threadWaker = waker;
}
