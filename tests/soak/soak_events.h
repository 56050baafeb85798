#pragma once
// What the soak learns from the two programs' output lines and what it sent them, in the
// soak's own clock (seconds since it began), read as the lines arrive.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The first subsystem id of the soak's directory: position p of the host's subsystem mask is
// the subsystem with id kFirstSubsystemId + p.
constexpr int kFirstSubsystemId = 101;

// Every start command carries its identity in its subsystem mask: the RTU number above bit
// 24, a sequence number below. The simulator logs the mask's ids, so each request on its
// side can be tied to the one command that caused it.
uint32_t StartCode(int rtuNumber, uint32_t sequence);
int CodeRtu(uint32_t code);
uint32_t CodeSequence(uint32_t code);
// The comma list of mask positions that fephost's "start" takes.
std::string CodePositions(uint32_t code);

enum class CommandKind { kStart, kStop, kIgnored };

struct SentCommand {
    int rtuNumber = 0;
    CommandKind kind = CommandKind::kIgnored;
    uint32_t code = 0;  // kStart only
    double at = 0;      // when the line went to fephost
};

// "report rtu=<n> kind=<k> value=<v>" from fephost.
struct HostReport {
    int rtuNumber = 0;
    int kind = 0;
    int value = 0;
    double at = 0;
};

// A start-mic or stop-mic request in the simulator's log.
struct SimMicRequest {
    bool start = false;
    std::optional<uint32_t> code;  // start requests whose subsystem ids make a code
    bool accepted = false;         // answered 200 with "success" true, delayed or not
    double at = 0;                 // when the line came: the reply leaves right after it
};

// fephost's line without the "+12.345 " that --timestamps puts in front.
std::string WithoutTimestamp(const std::string& line);

std::optional<HostReport> ReadHostReport(const std::string& line, double at);
// "queued rtu=<n> count=<c>"
bool ReadQueueLength(const std::string& line, int& rtuNumber, int& count);
// "log rtu=<n> level=<l> <text>": the RTU number and the text.
bool ReadHostLog(const std::string& line, int& rtuNumber, std::string& text);
std::optional<SimMicRequest> ReadSimMicRequest(const std::string& line, double at);
// "pa-sim: listening on http://127.0.0.1:PORT" gives the port.
std::optional<int> ReadListeningPort(const std::string& line);
