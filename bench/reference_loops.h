#pragma once
// References for the cost of many RTUs, measured in the same process as the host: what the
// plug-in's design costs when each RTU does the same work in the plainest way.

#include <string>

#include "bench/usage_window.h"

// `threads` threads that do nothing but the plug-in's 100 ms loop turns.
UsageWindow MeasureBareLoops(long threads, long seconds);

// `rtus` pairs of threads with the same turns, one of each pair polling the three directory
// paths of the server at `baseUrl` every 9 seconds with plain libcurl requests (`token` in
// the header lines) and parsing the replies; the RTUs poll in step, as the plug-in's do after
// a common start. `seconds` should be whole poll cycles.
UsageWindow MeasurePlainRtus(long rtus, long seconds, const std::string& baseUrl,
                             const std::string& token);
