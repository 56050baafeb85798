#include "tests/soak/fault_schedule.h"

namespace {

FaultPhase OnEveryPath(const std::string& fault) {
    return {fault, {"fault all " + fault}, {"fault all ok"}};
}

}  // namespace

std::vector<FaultPhase> FaultCycle() {
    return {
        OnEveryPath("refuse"),
        OnEveryPath("empty"),
        OnEveryPath("garbage"),
        OnEveryPath("status500"),
        OnEveryPath("close"),
        OnEveryPath("delay=2"),
        {"mixed",
         {"fault regappid delay=1", "fault gettoken refuse=401,times=50",
          "fault call_stations garbage", "fault subsystems refuse", "fault zones empty",
          "fault start_mic silent", "fault stop_mic close"},
         {"fault all ok"}},
        {"revoke", {"revoke"}, {}},
        OnEveryPath("silent"),
        {"down", {"down"}, {"up"}},
    };
}
