#pragma once
// The floors the many-RTU figures are set against, by the short names of the command line:
// "a" one thread over fresh connections, "b" one thread over kLeanKeptHandles kept ones, "c"
// a thread per RTU over fresh connections, "c-kept" a thread per RTU over kept ones; each
// also with "+parse", every reply parsed as strict JSON, as the plug-in parses it.

#include <functional>
#include <string>
#include <vector>

#include "bench/floor_window.h"
#include "bench/lean_floor.h"

struct FloorKind {
    std::string name;   // as on the command line
    std::string title;  // for the report
    std::string key;    // in the summary line: "floor_KEY_percent"
    bool threadPerRtu = false;
    LeanConnections connections = LeanConnections::kFresh;
    bool parse = false;
};

// Every floor, in the order a round measures them.
const std::vector<FloorKind>& AllFloorKinds();

// The floors that `list` names ("all", "none", or names joined by commas), in the order of
// AllFloorKinds; false with `unknown` set when a name is none of them.
bool PickFloorKinds(const std::string& list, std::vector<FloorKind>& picked, std::string& unknown);

// The judged floor of a plug-in setting: a thread per RTU with every reply parsed, over the
// connections that setting uses.
std::string JudgedFloorName(bool keptConnections);

// Measures `kind` for `rtus` RTUs over `seconds` against the server at `baseUrl` with `token`;
// a thread-per-RTU floor over kept connections keeps at most `maxConnections`.
LeanFloorFigures MeasureFloorKind(const FloorKind& kind, long rtus, long seconds,
                                  const std::string& baseUrl, const std::string& token,
                                  long maxConnections, const std::function<double()>& otherCpu);
