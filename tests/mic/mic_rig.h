#pragma once
// A protocol object whose command thread runs alone, without the service loop, against a
// directory that is already known. The queue and the sink outlive the object.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/pa_protocol_testing.h"
#include "tests/mic/scripted_queue.h"
#include "tests/mic/throwing_host_objects.h"
#include "tests/support/protocol_rig.h"

constexpr char kTestToken[] = "tok-5e2f";

// Readable failure messages for the recorder's records.
inline void PrintTo(const SinkReport& report, std::ostream* out) {
    *out << "{rtu " << report.rtuNumber << ", kind " << report.kind << ", value "
         << int{report.value} << "}";
}
inline void PrintTo(const LogLine& line, std::ostream* out) {
    *out << "{rtu " << line.rtuNumber << ", level " << line.level << ", \"" << line.text << "\"}";
}

class MicRig {
  public:
    // Call stations 1 to 8 are known as ids 301 to 308, subsystem positions 0, 1 and 2 as
    // ids 101, 102 and 103.
    explicit MicRig(const std::string& serverAddress, RigOptions options = {});

    // Starts `txprocess` alone. Commands pushed before it are all queued when it first looks.
    void StartCommandThread();
    // Reports go to `throwingSink` rather than to the recorder from here on; call before the
    // thread starts.
    void UseThrowingSink() {
        ProtocolTesting::State(protocol()).sink = &throwingSink;
        usingThrowingSink_ = true;
    }
    // The RTU object is `throwingRtu` from here on; call before the thread starts.
    void UseThrowingRtu() { ProtocolTesting::State(protocol()).rtu = &throwingRtu; }

    CPaProtocol& protocol() { return rig.protocol(); }
    std::vector<SinkReport> Reports() const;
    std::vector<LogLine> Lines() const { return rig.recorder.Lines(); }

    // Waits until `count` commands were popped and the queue is empty.
    bool WaitForPops(int count, int seconds = 20);

    ScriptedQueue queue;
    ThrowingSink throwingSink;
    ThrowingRtu throwingRtu{7};
    ProtocolRig rig;  // last: destroyed first, so the thread ends before its host objects go

  private:
    bool usingThrowingSink_ = false;
};
