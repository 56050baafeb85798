#pragma once
// fephost's standard output: one line per host-log line or sink report, written whole and
// flushed at once, from whichever thread the event comes.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

class EventPrinter {
  public:
    // `timestamps`: prefix each line with the seconds since construction, as "+12.345 ".
    EventPrinter(std::FILE* out, bool timestamps);

    // "log rtu=<n> level=<l> <text>", the GBK text shown as escaped UTF-8.
    void PrintLog(int rtuNumber, unsigned level, const std::string& gbkText);
    // "report rtu=<n> kind=<k> value=<v>"
    void PrintReport(uint16_t rtuNumber, uint16_t kind, uint8_t value);
    // "queued rtu=<n> count=<c>": the commands waiting in the RTU's queue.
    void PrintQueueLength(int rtuNumber, int count);

  private:
    void PrintLine(const std::string& line);

    std::FILE* out_;
    bool timestamps_;
    std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
};
