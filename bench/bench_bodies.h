#pragma once
// Request and reply texts of the benchmarks, shaped as the plug-in and the PA server write
// them: compact JSON, the server's texts in UTF-8.

#include <cstddef>
#include <string>

enum class DirectoryList { kCallStations, kSubsystems, kZones };

// The start-mic body that a command for call station 1, zones 1 and 4 and subsystem
// positions 0 and 1 becomes, line feed included.
std::string StartMicRequestBody();

// The server's answer to it: "success" true and one outcome per zone.
std::string StartMicReplyBody();

// A reply of the directory path for `list` with `entries` elements in "result", each with
// every member the poll reads and names of a realistic length.
std::string DirectoryReplyBody(DirectoryList list, size_t entries);

// "call_stations", "subsystems" or "zones".
const char* DirectoryListName(DirectoryList list);
