#pragma once
// Exchanges under way, by the stop flag they watch. Whoever sets a stop flag can then end the
// current 1000 ms poll of those exchanges at once, instead of waiting for its time-out, so that
// a host destroying many protocol objects one after another is not held up a second by each.

#include <curl/curl.h>

#include <atomic>
#include <cstdint>

// Registers `multi` for the life of this object when `stop` is given. Declared after the multi
// handle, so that the registration ends before the handle is cleaned up.
class ExchangeWakeup {
  public:
    ExchangeWakeup(const std::atomic<uint8_t>* stop, CURLM* multi);
    ~ExchangeWakeup();

    ExchangeWakeup(const ExchangeWakeup&) = delete;
    ExchangeWakeup& operator=(const ExchangeWakeup&) = delete;

  private:
    const std::atomic<uint8_t>* stop_;
    CURLM* multi_;
};
