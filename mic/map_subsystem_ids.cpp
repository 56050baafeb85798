// Translation of the host's call-station numbers and subsystem bits into the server's ids,
// through the index tables that the directory polls keep.

#include <mutex>

#include "protocol/pa_protocol.h"

int32_t CPaProtocol::CallStationIdAt(uint8_t position) {
    std::lock_guard<std::mutex> lock(stateMutex);
    const auto found = callStationIndex.find(position);
    return found != callStationIndex.end() ? found->second : 0;
}

std::vector<int32_t> CPaProtocol::MapSubsystemIds(std::vector<uint32_t> positions) {
    std::lock_guard<std::mutex> lock(stateMutex);
    // The bound counts positions handled, not position values: with three known subsystems
    // only the three lowest selected positions are sent, whichever they are.
    const size_t limit = subsystemIndex.size();
    std::vector<int32_t> ids;
    for (const uint32_t position : positions) {
        if (ids.size() >= limit) break;
        // A position the server never listed goes out as id 0 and stays in the index, where
        // it raises the bound for later commands.
        ids.push_back(subsystemIndex[position]);
    }
    return ids;
}
