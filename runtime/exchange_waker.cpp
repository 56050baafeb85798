#include "runtime/exchange_waker.h"

#include "runtime/thread_slot.h"

namespace {

const ThreadSlot<ExchangeWaker>& Waker() {
    static const ThreadSlot<ExchangeWaker> slot;
    return slot;
}

}  // namespace

void ExchangeWaker::Wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The exchange takes the word before it looks at the stop flag: it either sees the flag set
    // or sleeps against a word that this ring has changed.
    if (exchangeChanged_ != nullptr) exchangeChanged_->Ring();
}

void ExchangeWaker::Watch(WakeWord* changed) {
    std::lock_guard<std::mutex> lock(mutex_);
    exchangeChanged_ = changed;
}

ExchangeWaker* ThreadExchangeWaker() {
    return Waker().Get();
}

void InstallThreadExchangeWaker(ExchangeWaker* waker) {
    Waker().Set(waker);
}
