#include "runtime/exchange_waker.h"

#include <pthread.h>

namespace {

// A thread-specific value without a destructor, rather than a thread_local of the module:
// nothing runs for it when a thread ends, and it lives in the thread's own record, not in
// storage of the module's that the loader hands out and takes back per thread.
pthread_key_t WakerKey() {
    static const pthread_key_t key = [] {
        pthread_key_t made{};
        pthread_key_create(&made, nullptr);
        return made;
    }();
    return key;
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
    return static_cast<ExchangeWaker*>(pthread_getspecific(WakerKey()));
}

void InstallThreadExchangeWaker(ExchangeWaker* waker) {
    pthread_setspecific(WakerKey(), waker);
}
