#pragma once
// The commands the soak sends to fephost: starts and stops on changing call stations, zones
// and subsystems, and commands that the plug-in must drop, each to a random RTU.

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/soak/soak_events.h"

class CommandScript {
  public:
    CommandScript(std::vector<int> rtuNumbers, uint32_t seed);

    // The next line for fephost's standard input; `sent` describes it, sent at `at`.
    std::string Next(double at, SentCommand& sent);

  private:
    int Pick(int low, int high);  // a whole number in [low, high]
    std::string Zones();

    std::vector<int> rtuNumbers_;
    std::mt19937 random_;
    std::map<int, uint32_t> startsSent_;  // per RTU: the sequence number of its last start
};
