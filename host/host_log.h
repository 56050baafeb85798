#pragma once
// The host log. A protocol calls HostLog; the host program decides where lines go by
// installing a handler, which receives the formatted bytes exactly as they were produced
// (GBK text), with the RTU number and level. Safe to call from any thread.

#include <functional>
#include <string>

#include "host/host_api.h"

using HostLogHandler = std::function<void(int rtuNumber, unsigned level, const std::string& line)>;

// `channel` is the host's log channel (protocols pass 2). Returns 0 when a line was delivered.
FEPHOST_API int HostLog(int channel, int rtuNumber, unsigned level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Installs the handler for every later line; an empty handler drops lines.
FEPHOST_API void SetHostLogHandler(HostLogHandler handler);
