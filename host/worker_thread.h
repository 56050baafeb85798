#pragma once
#include "host/host_api.h"

using WorkerEntry = void* (*)(void*);

// Runs entry(argument) on a new, detached thread. `priority` is the host's scheduling hint
// and is ignored here. Returns non-zero when the thread was started.
FEPHOST_API int CreateWorkerThread(WorkerEntry entry, void* argument, int priority);
