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
        // The worst replies the plug-in takes, and a coded one that would be far larger:
        // memory stays bounded while every RTU gets them. The logins are answered, so that
        // the polls go on meeting them.
        {"hostile",
         {"fault call_stations huge", "fault subsystems deep", "fault zones gzip",
          "fault start_mic gzip", "fault stop_mic huge"},
         {"fault all ok"}},
        {"revoke", {"revoke"}, {}},
        OnEveryPath("silent"),
        {"down", {"down"}, {"up"}},
    };
}
