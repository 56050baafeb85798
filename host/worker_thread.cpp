#include "host/worker_thread.h"

#include <system_error>
#include <thread>

int CreateWorkerThread(WorkerEntry entry, void* argument, int /*priority*/) {
    if (entry == nullptr) return 0;
    try {
        std::thread(entry, argument).detach();
        return 1;
    } catch (const std::system_error&) {
        return 0;  // no thread could be made; the caller decides what that means
    }
}
