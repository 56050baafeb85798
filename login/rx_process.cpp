#include <chrono>
#include <thread>

#include "protocol/pa_protocol.h"

void* CPaProtocol::RxProcess(void* self) {
    auto* protocol = static_cast<CPaProtocol*>(self);
    while (protocol->rxflag == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    protocol->LoopEnded();
    return nullptr;
}
