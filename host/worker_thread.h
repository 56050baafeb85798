#pragma once
#include "host/host_api.h"

using WorkerEntry = void* (*)(void*);

// Runs entry(argument) on a new, detached thread. `priority` is the host's scheduling hint
// and is ignored here. Returns non-zero when the thread was started; protocol modules do not
// rely on the result (other hosts' facilities answer differently), their threads report
// themselves that they run.
FEPHOST_API int CreateWorkerThread(WorkerEntry entry, void* argument, int priority);
