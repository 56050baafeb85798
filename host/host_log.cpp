#include "host/host_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

// Both never destroyed: a protocol's thread may still log while the process exits.
std::mutex& HandlerMutex() {
    static std::mutex* const mutex = new std::mutex;
    return *mutex;
}

HostLogHandler& Handler() {
    static HostLogHandler* const handler = new HostLogHandler;
    return *handler;
}

}  // namespace

void SetHostLogHandler(HostLogHandler handler) {
    std::lock_guard<std::mutex> lock(HandlerMutex());
    Handler() = std::move(handler);
}

int HostLog(int /*channel*/, int rtuNumber, unsigned level, const char* format, ...) {
    if (format == nullptr) return -1;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0) {
        va_end(args);
        return -1;
    }
    std::vector<char> text(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);

    std::lock_guard<std::mutex> lock(HandlerMutex());
    if (!Handler()) return -1;
    try {
        Handler()(rtuNumber, level, std::string(text.data(), static_cast<size_t>(length)));
    } catch (...) {
        return -1;  // a failing handler loses the line, never the caller's thread
    }
    return 0;
}
