// The decoding of the host's 528-byte command record, fed arbitrary records, and the
// request that a decoded microphone command produces.
//
// Input: the record's 528 bytes (a shorter input is padded with zero bytes), then optionally
// two bytes that choose how many call stations (modulo 13) and subsystems (modulo 41) the
// directory lists before the command arrives; without them 10 and 40.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_rig.h"
#include "fuzz/mic_command.h"
#include "fuzz/scripted_exchange.h"
#include "mic/carry_out_command.h"
#include "mic/command_decoding.h"
#include "pa/http_request.h"
#include "protocol/pa_protocol_testing.h"

namespace {

// The stop flag matters to sub-command 4 alone. A record with type 26, sub-command 4 and flag 0
// asks for nothing, while sub-command 1 starts the microphone whatever the flag holds.
MicAction ExpectedAction(const HostCommand& command) {
    if (RecordField(command, 0, 2) != 26) return MicAction::kNone;
    const uint32_t subCommand = RecordField(command, 12, 1);
    if (subCommand == 1) return MicAction::kStartMic;
    if (subCommand == 4 && RecordField(command, 13, 1) == 1) return MicAction::kStopMic;
    return MicAction::kNone;
}

// Lists the set bits of the mask in rising order, numbered from `first`. Mask 0x8001 with width
// 16, count 16 and first 1 gives 1 and 16; with count 7 it gives 1 alone.
template <typename Position>
std::vector<Position> BitsBelow(uint32_t mask, int width, int count, Position first) {
    std::vector<Position> positions;
    // The smaller of the two bounds keeps the shift below the mask's width, since shifting a
    // 32-bit value by 32 or more is undefined. A zero or negative count runs the loop not at all.
    const int bits = count < width ? count : width;
    for (int bit = 0; bit < bits; ++bit) {
        if ((mask >> bit) & 1u) positions.push_back(static_cast<Position>(first + bit));
    }
    return positions;
}

void CheckDecoding(const HostCommand& command) {
    FUZZ_CHECK(ActionOf(command) == ExpectedAction(command),
               "the action follows type, sub-command and stop flag");
    // Number 0 wraps: 0 - 1 in 32 unsigned bits is 0xFFFFFFFF, and the cast keeps 255.
    FUZZ_CHECK(
        CallStationPositionOf(command) == static_cast<uint8_t>(RecordField(command, 24, 1) - 1),
        "call-station number n is position n - 1, modulo 256");
    // Bit counts beyond the masks' widths, and odd ones, must never reach past the fields.
    static const int32_t kCounts[] = {16, 32, 0, -1, 7, 17, 33, INT32_MAX, INT32_MIN};
    for (const int32_t count : kCounts) {
        // Zone ids start at 1 and subsystem positions at 0, hence the different last arguments in
        // these two checks.
        FUZZ_CHECK(ZoneIdsOf(command, count) ==
                       BitsBelow<uint16_t>(RecordField(command, 14, 2), kZoneMaskBits, count, 1),
                   "zone ids are the set bits of the zone mask, plus one");
        FUZZ_CHECK(
            SubsystemPositionsOf(command, count) ==
                BitsBelow<uint32_t>(RecordField(command, 16, 4), kSubsystemMaskBits, count, 0),
            "subsystem positions are the set bits of the subsystem mask");
    }
}

void CheckQueueCopy(FuzzRig& rig, const HostCommand& command) {
    StandInCommandQueue& queue = rig.queue();
    queue.Push(FuzzRig::kRtuNumber, command);
    FUZZ_CHECK(queue.Count(FuzzRig::kRtuNumber) == 1, "one command queued");
    HostCommand copy;
    // A filler pattern, so that bytes which Get leaves unwritten show up in the comparison below.
    std::memset(copy.bytes, 0xA5, sizeof copy.bytes);
    FUZZ_CHECK(queue.Get(FuzzRig::kRtuNumber, &copy) == 1, "the head can be copied");
    FUZZ_CHECK(std::memcmp(copy.bytes, command.bytes, HostCommand::kSize) == 0,
               "the copy holds all 528 bytes");
    // Get copies the head without removing it; the removal is a step of its own, and it leaves the
    // queue empty for the rest of the run.
    queue.Pop(FuzzRig::kRtuNumber);
    FUZZ_CHECK(queue.Count(FuzzRig::kRtuNumber) == 0, "the command is removed");
}

void CheckCommandRequest(FuzzRig& rig, const HostCommand& command, const std::string& token) {
    const MicAction action = ActionOf(command);
    // Returns before anything is scripted, so that no unused exchange is left behind.
    if (action == MicAction::kNone) return;
    CPaProtocol& p = rig.protocol();
    // Must come before the command is carried out: its lookups may add index entries, and the
    // expected body depends on the number of subsystem entries.
    const std::string expectedBody = ExpectedMicBody(p, command, action);
    ScriptExchange(kHttpReply, "{\"success\":true,\"result\":[{\"id\":1,\"result\":true}]}");
    const uint8_t answer = CarryOutMicCommand(p, command, action);

    FUZZ_CHECK(ScriptUsedUp(), "a microphone command makes one exchange");
    const std::vector<SentRequest> sent = TakeSentRequests();
    FUZZ_CHECK(sent.size() == 1, "and only one");
    const char* path =
        action == MicAction::kStartMic ? "/manual/api/pa/start_mic" : "/manual/api/pa/stop_mic";
    FUZZ_CHECK(sent[0].url == std::string(FuzzRig::kServerUrl) + path, "the command's path");
    FUZZ_CHECK(
        sent[0].headers == "Content-Type:application/json\r\nAccessTokenThird:" + token + "\r\n",
        "the token header");
    FUZZ_CHECK(sent[0].body == expectedBody, "the command's members, and only those");
    // An idle of 1 shows that the exchange is over and the object no longer counts itself busy.
    FUZZ_CHECK(answer == 1 && ProtocolTesting::State(p).idle == 1,
               "an accepted command is answered with 1");
    const std::vector<SinkReport> reports = rig.TakeReports();
    FUZZ_CHECK(reports.size() == 1 && reports[0].kind == 1 && reports[0].value == 1,
               "one link report");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HostCommand command;
    std::memcpy(command.bytes, data, size < HostCommand::kSize ? size : HostCommand::kSize);
    // An input of 529 bytes whose last byte is 12 lists 12 call stations, of which 8 are kept, and
    // still 40 subsystems. Counts above the kept numbers are wanted, so that the cutting of the
    // lists is exercised too.
    const int callStations = size > HostCommand::kSize ? data[HostCommand::kSize] % 13 : 10;
    const int subsystems = size > HostCommand::kSize + 1 ? data[HostCommand::kSize + 1] % 41 : 40;

    CheckDecoding(command);

    FuzzRig rig;
    CheckQueueCopy(rig, command);
    rig.GrantSecrets();
    rig.FillDirectory(callStations, subsystems, 3);
    // The login and the three polls have left link reports behind; CheckCommandRequest expects
    // exactly one, its own.
    rig.TakeReports();
    CheckCommandRequest(rig, command, kGrantedToken);
    rig.CheckState(std::string());
    return 0;
}
