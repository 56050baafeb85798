/*
 * Counts connections with atomics alone, so threads need no lock.
 */
#include "tools/pa-sim/connection_tally.h"

void ConnectionTally::Opened() {
    ++accepted_;
    const uint64_t open = ++open_;
    uint64_t most = mostOpen_;
    // A failed exchange reloads `most`: with 5 open and 3 stored, if another thread stores 6
    // first, the loop ends and 6 stays.
    while (open > most && !mostOpen_.compare_exchange_weak(most, open)) {
    }
}

void ConnectionTally::Closed() {
    --open_;
}

void ConnectionTally::Restart() {
    accepted_ = 0;
    mostOpen_ = open_.load();
}

Json::Value ConnectionTally::State() const {
    Json::Value state(Json::objectValue);
    state["accepted"] = static_cast<Json::UInt64>(accepted_);
    state["open"] = static_cast<Json::UInt64>(open_);
    state["most_open"] = static_cast<Json::UInt64>(mostOpen_);
    return state;
}
