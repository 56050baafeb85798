#include "http/exchange_wakeup.h"

#include <map>
#include <mutex>

#include "http/http_request.h"

namespace {

// Held while a handle is added, removed or woken: a registered handle is never cleaned up
// while another thread wakes it.
std::mutex& RegistryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::multimap<const std::atomic<uint8_t>*, CURLM*>& Registry() {
    static std::multimap<const std::atomic<uint8_t>*, CURLM*> registry;
    return registry;
}

}  // namespace

ExchangeWakeup::ExchangeWakeup(const std::atomic<uint8_t>* stop, CURLM* multi)
    : stop_(nullptr), multi_(multi) {
    if (stop == nullptr || multi == nullptr) return;
    try {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        Registry().emplace(stop, multi);
        stop_ = stop;
    } catch (...) {
        // Without the registration the exchange still sees its flag before the next poll.
    }
}

ExchangeWakeup::~ExchangeWakeup() {
    if (stop_ == nullptr) return;
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto [first, last] = Registry().equal_range(stop_);
    for (auto it = first; it != last; ++it) {
        if (it->second == multi_) {
            Registry().erase(it);
            return;
        }
    }
}

void WakeExchanges(const std::atomic<uint8_t>* stop) {
    if (stop == nullptr) return;
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto [first, last] = Registry().equal_range(stop);
    // A wake-up is kept until the next poll takes it, so one that comes just before the poll
    // begins still ends that poll at once.
    for (auto it = first; it != last; ++it) curl_multi_wakeup(it->second);
}
