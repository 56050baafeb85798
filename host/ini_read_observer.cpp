#include "host/ini_read_observer.h"

#include <mutex>

namespace {

// Both never destroyed, like the log handler's: a protocol's thread may still read its ini
// file while the process exits.
std::mutex& ObserverMutex() {
    static std::mutex* const mutex = new std::mutex;
    return *mutex;
}

IniReadObserver& Observer() {
    static IniReadObserver* const observer = new IniReadObserver;
    return *observer;
}

}  // namespace

void SetIniReadObserver(IniReadObserver observer) {
    std::lock_guard<std::mutex> lock(ObserverMutex());
    Observer() = std::move(observer);
}

void NotifyIniRead(const char* section, const char* key, const char* value, bool fromFile) {
    std::lock_guard<std::mutex> lock(ObserverMutex());
    if (!Observer().read) return;
    try {
        Observer().read(section != nullptr ? section : "", key != nullptr ? key : "",
                        value != nullptr ? value : "", fromFile);
    } catch (...) {
    }
}
