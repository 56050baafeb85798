#pragma once
// A protocol object set up as Init leaves it, but without its two threads: a fuzz target
// calls the handlers one at a time on its own thread, so that every run is deterministic.
// The host objects are the stand-in's; every log line and sink report is recorded (the
// rigs' HostRecorder), and CheckState tests the promises that hold after any reply.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "host-stand-in/stand_in_objects.h"
#include "protocol/pa_protocol.h"
#include "tests/support/host_recorder.h"

// Secrets that GrantSecrets has the server grant. Long and odd enough that no log format
// holds them by chance.
extern const char kGrantedAppId[];
extern const char kGrantedToken[];

// The entries each directory list keeps: those its index is built from (zones: one per bit
// of the mask).
constexpr size_t kCallStationPositions = 8;
constexpr size_t kSubsystemPositions = 32;
constexpr size_t kZonePositions = 16;

// How many of `listed` entries a list keeps.
inline size_t KeptEntries(int listed, size_t kept) {
    return listed < 0 ? 0 : std::min(static_cast<size_t>(listed), kept);
}

class FuzzRig {
  public:
    // Above 16 bits, so that the sink's RTU number (the low 16 bits) differs from the log's.
    static constexpr int kRtuNumber = 0x10007;
    static constexpr uint16_t kSinkRtuNumber = 0x0007;
    static constexpr const char* kServerUrl = "http://127.0.0.1:8086";

    FuzzRig();  // records the host log; only one rig may live at a time
    ~FuzzRig();
    FuzzRig(const FuzzRig&) = delete;
    FuzzRig& operator=(const FuzzRig&) = delete;

    CPaProtocol& protocol() { return protocol_; }
    StandInCommandQueue& queue() { return queue_; }

    // Registers and fetches a token against well-formed grants of the two known secrets.
    void GrantSecrets();

    // Runs the three polls against a directory with the given numbers of call stations
    // (ids 101, 102, ...), subsystems (ids 201, ...) and zones (ids 1, ...).
    void FillDirectory(int callStations, int subsystems, int zones);

    std::vector<LogLine> Lines() const { return recorder_.Lines(); }
    std::vector<SinkReport> TakeReports() { return recorder_.TakeReports(); }

    // Flags and result bytes hold 0 or 1; the index tables respect their bounds and agree
    // with the lists; every log line is a non-empty line of at most 4095 bytes at a known
    // level with the RTU's number; no log line shows a granted secret unless the server
    // itself sent that text somewhere in `untrusted`; the stored token could go into a
    // header line.
    void CheckState(const std::string& untrusted) const;

  private:
    HostRecorder recorder_;
    StandInRtu rtu_;
    StandInCommandQueue queue_;
    CPaProtocol protocol_;  // last: destroyed first
};

// True when `text` holds a byte that may not stand inside a header line. Apart from the
// plug-in's own test on purpose: the check that uses it must not share that test's faults.
bool HoldsControlCharacter(const std::string& text);
