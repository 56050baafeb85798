#pragma once
// References for the cost of many RTUs, measured in the same process as the host: what the
// plug-in's design costs when each RTU does the same work in the plainest way, and the floor:
// the same polls with nothing else.

#include <string>

#include "bench/usage_window.h"

// `threads` threads that do nothing but the plug-in's old 100 ms loop turns.
UsageWindow MeasureBareLoops(long threads, long seconds);

// `rtus` pairs of threads with the same turns, one of each pair polling the three directory
// paths of the server at `baseUrl` every 9 seconds with plain libcurl requests (`token` in
// the header lines) and parsing the replies; the RTUs poll in step, as the plug-in's do after
// a common start. `seconds` should be whole poll cycles.
UsageWindow MeasurePlainRtus(long rtus, long seconds, const std::string& baseUrl,
                             const std::string& token);

enum class FloorConnections {
    kNew,  // a fresh easy handle and a new TCP connection per request
    kKept  // one easy handle per polling thread, its connection kept from request to request
};

// The floor: the polls of `rtus` RTUs, three requests each every 9 seconds (each reply
// parsed), spread evenly over the cycle and made by kFloorThreads threads that sleep until
// the next one is due. No loop turns, no threads per RTU.
constexpr long kFloorThreads = 8;
UsageWindow MeasurePlainFloor(long rtus, long seconds, const std::string& baseUrl,
                              const std::string& token, FloorConnections connections);
