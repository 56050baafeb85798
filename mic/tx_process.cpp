#include <chrono>
#include <thread>

#include "protocol/pa_protocol.h"

void* CPaProtocol::TxProcess(void* self) {
    auto* protocol = static_cast<CPaProtocol*>(self);
    while (protocol->txflag == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    protocol->LoopEnded();
    return nullptr;
}

int32_t CPaProtocol::CallStationIdAt(uint8_t) { return 0; }
std::vector<int32_t> CPaProtocol::MapSubsystemIds(std::vector<uint32_t>) { return {}; }
void CPaProtocol::StartMic(int32_t, std::vector<int32_t>, std::vector<uint16_t>) {}
void CPaProtocol::StopMic(int32_t) {}
