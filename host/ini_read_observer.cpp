#include "host/ini_read_observer.h"

#include <mutex>

namespace {

std::mutex& ObserverMutex() {
    static std::mutex mutex;
    return mutex;
}

IniReadObserver& Observer() {
    static IniReadObserver observer;
    return observer;
}

}  // namespace

void SetIniReadObserver(IniReadObserver observer) {
    std::lock_guard<std::mutex> lock(ObserverMutex());
    Observer() = std::move(observer);
}

void NotifyIniLoad(const char* path, IniReader::LoadResult result, const std::string& problem) {
    std::lock_guard<std::mutex> lock(ObserverMutex());
    if (!Observer().loaded) return;
    try {
        Observer().loaded(path != nullptr ? path : "", result, problem);
    } catch (...) {
        // An observer that fails loses the notice, never the reader's caller.
    }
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
