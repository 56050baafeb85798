#include "tests/mic/mic_rig.h"

#include <chrono>
#include <mutex>

#include "protocol/pa_protocol_testing.h"

MicRig::MicRig(const std::string& serverAddress, RigOptions options)
    : rig(serverAddress, std::move(options)) {
    CPaProtocol& p = rig.Bare();
    ProtocolTesting::State(p).cmdQueue = &queue;
    std::lock_guard<std::mutex> lock(ProtocolTesting::State(p).stateMutex);
    ProtocolTesting::State(p).token = kTestToken;
    for (uint8_t position = 0; position < 8; ++position) {
        ProtocolTesting::State(p).callStationIndex[position] = 301 + position;
    }
    ProtocolTesting::State(p).subsystemIndex = {{0, 101}, {1, 102}, {2, 103}};
}

void MicRig::StartCommandThread() {
    ProtocolTesting::StartLoop(protocol(), &CPaProtocol::TxProcess);
}

std::vector<SinkReport> MicRig::Reports() const {
    return usingThrowingSink_ ? throwingSink.Reports() : rig.recorder.Reports();
}

bool MicRig::WaitForPops(int count, int seconds) {
    // An empty queue alone would also hold before the first push, so the pops are asked too.
    return WaitFor([&] { return queue.Pops() >= count && queue.Size() == 0; },
                   std::chrono::seconds(seconds));
}
