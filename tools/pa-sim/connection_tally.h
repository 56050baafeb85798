#pragma once
// How many client connections the simulator accepted, and how many were open at once: what
// a test reads to see whether a client keeps its connections or opens one per request.

#include <json/json.h>

#include <atomic>
#include <cstdint>

class ConnectionTally {
  public:
    // For the HTTP library's workers: one accepted connection begins, or has ended.
    void Opened();
    void Closed();

    // Starts the accepted count and the most open at once afresh (the open ones stay).
    void Restart();

    uint64_t Accepted() const { return accepted_; }
    uint64_t Open() const { return open_; }
    uint64_t MostOpen() const { return mostOpen_; }

    // {"accepted": N, "open": N, "most_open": N}, for the simulator's state.
    Json::Value State() const;

  private:
    std::atomic<uint64_t> accepted_{0};
    std::atomic<uint64_t> open_{0};
    std::atomic<uint64_t> mostOpen_{0};
};
