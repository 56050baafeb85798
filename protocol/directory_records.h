#pragma once
// Records of the PA server's directory lists.

#include <cstdint>
#include <string>

struct CallStationInfo {
    int32_t id = 0;
    std::string name;
    std::string status;
};

struct SubsystemInfo {
    int32_t id = 0;
    std::string name;
};

struct ZoneInfo {
    int32_t id = 0;
    std::string name_en;
    std::string name_zh;
};
