#pragma once
// The PA directory that the simulator serves: call stations, subsystems and zones, read from
// a JSON file of this form (every list may be empty; ids are unique within their list):
//   {"call_stations": [{"id": 301, "name": "...", "status": "idle"}, ...],
//    "subsystems":    [{"id": 101, "name": "..."}, ...],
//    "zones":         [{"id": 1, "name_en": "...", "name_zh": "..."}, ...]}
// "status" may be left out ("idle"). Texts are UTF-8.

#include <string>
#include <vector>

struct SimCallStation {
    int id = 0;
    std::string name;
    std::string status;  // as listed when the call station is not talking
};

struct SimSubsystem {
    int id = 0;
    std::string name;
};

struct SimZone {
    int id = 0;
    std::string nameEn;
    std::string nameZh;
};

struct Directory {
    std::vector<SimCallStation> callStations;
    std::vector<SimSubsystem> subsystems;
    std::vector<SimZone> zones;

    const SimCallStation* FindCallStation(int id) const;
    const SimSubsystem* FindSubsystem(int id) const;
    const SimZone* FindZone(int id) const;
};

// Reads and checks the file. On failure `out` is left alone and `error` names the file and
// what is wrong with it (the line and column of a JSON syntax error, or the element).
bool LoadDirectory(const std::string& path, Directory& out, std::string& error);

// The same checks on a text; `error` does not name a file.
bool ParseDirectory(const std::string& text, Directory& out, std::string& error);
