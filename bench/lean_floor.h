#pragma once
// The floor of the many-RTU figures: the plug-in's polls and nothing else. One thread drives
// one libcurl multi handle through epoll (libcurl's socket and timer callbacks), sending the
// three directory GETs of every RTU every 9 s, byte for byte as the plug-in sends them; each
// RTU's three go one after the other, as an RTU's poll makes them, and the RTUs begin their
// polls within the first two seconds of a cycle, as the host's RTUs do after a common start.
// No threads per RTU, no hand-over between threads, no reply handling unless asked for.

#include <functional>
#include <string>

#include "bench/floor_window.h"

enum class LeanConnections {
    kFresh,  // a fresh easy handle and a new TCP connection for every request
    kKept    // kLeanKeptHandles easy handles used again, their connections kept
};

constexpr long kLeanKeptHandles = 8;

// Runs the floor for `rtus` RTUs against the server at `baseUrl` ("http://127.0.0.1:PORT")
// with `token`, lets it run one cycle, then measures over `seconds` (whole cycles). With
// `parse`, every reply is parsed as strict JSON, as a poll's reply is. `otherCpu` (the
// server's CPU seconds so far) is read at both ends of the window.
LeanFloorFigures MeasureLeanFloor(long rtus, long seconds, const std::string& baseUrl,
                                  const std::string& token, LeanConnections connections, bool parse,
                                  const std::function<double()>& otherCpu);
