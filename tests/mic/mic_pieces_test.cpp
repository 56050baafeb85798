// The pure pieces of microphone control: reading the host's command record, and turning its
// call-station number and subsystem bits into the server's ids through the index tables.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "mic/command_decoding.h"
#include "protocol/pa_protocol.h"
#include "protocol/pa_protocol_testing.h"
#include "tests/mic/mic_test_commands.h"

namespace {

using Zones = std::vector<uint16_t>;
using Positions = std::vector<uint32_t>;

// Turns an action into a word so that a failed comparison prints "start" against "stop". There is
// no default case, which lets the compiler warn when an enumerator is added; a value outside the
// enumeration gives "?".
const char* NameOf(MicAction action) {
    switch (action) {
        case MicAction::kNone:
            return "none";
        case MicAction::kStartMic:
            return "start";
        case MicAction::kStopMic:
            return "stop";
    }
    return "?";
}

TEST(CommandDecoding, TableOfCommands) {
    struct Case {
        const char* name;
        CommandFields fields;
        MicAction action;
        Zones zones;          // for a start only
        Positions positions;  // for a start only
        // The call-station number less one, in eight bits: 9 gives 8, and 0 gives 255. It is
        // checked in all rows, also where no action results.
        uint8_t callStationPosition;
    };
    const auto fields = [](uint16_t type, uint8_t sub, uint8_t stop, uint16_t zones,
                           uint32_t subsystems, uint8_t number) {
        return CommandFields{type, sub, stop, zones, subsystems, number};
    };
    // A start needs type 26 with sub-command 1, a stop needs type 26 with sub-command 4 and a stop
    // flag of exactly 1. Type 282 is 0x011A, whose low byte alone would read as 26. Zone ids count
    // from 1 and subsystem positions from 0: zone mask 0x0102 has bits 1 and 8 set and gives 2 and
    // 9, while subsystem mask 0x01000080 gives 7 and 24. With its bytes swapped the zone mask
    // would give 1 and 10 instead.
    const Case cases[] = {
        {"type 25", fields(25, 1, 0, 1, 1, 1), MicAction::kNone, {}, {}, 0},
        {"type 26 + 256: both bytes count",
         fields(282, 1, 0, 1, 1, 1),
         MicAction::kNone,
         {},
         {},
         0},
        {"type 0", fields(0, 1, 0, 1, 1, 1), MicAction::kNone, {}, {}, 0},
        {"sub-command 2", fields(26, 2, 1, 1, 1, 1), MicAction::kNone, {}, {}, 0},
        {"sub-command 0", fields(26, 0, 1, 1, 1, 1), MicAction::kNone, {}, {}, 0},
        {"zone bits 0 and 15",
         fields(26, 1, 0, 0x8001, 0, 1),
         MicAction::kStartMic,
         {1, 16},
         {},
         0},
        {"subsystem bit 31",
         fields(26, 1, 0, 0, 0x80000000u, 1),
         MicAction::kStartMic,
         {},
         {31},
         0},
        {"empty masks", fields(26, 1, 0, 0, 0, 1), MicAction::kStartMic, {}, {}, 0},
        {"full masks",
         fields(26, 1, 0, 0xFFFF, 0xFFFFFFFFu, 1),
         MicAction::kStartMic,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
          16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31},
         0},
        {"mask bytes are little-endian",
         fields(26, 1, 0, 0x0102, 0x01000080u, 1),
         MicAction::kStartMic,
         {2, 9},
         {7, 24},
         0},
        {"start ignores the stop flag",
         fields(26, 1, 7, 0x0004, 0, 1),
         MicAction::kStartMic,
         {3},
         {},
         0},
        {"call station 0 wraps round",
         fields(26, 1, 0, 0, 0, 0),
         MicAction::kStartMic,
         {},
         {},
         255},
        {"call station 1", fields(26, 1, 0, 0, 0, 1), MicAction::kStartMic, {}, {}, 0},
        {"call station 9", fields(26, 1, 0, 0, 0, 9), MicAction::kStartMic, {}, {}, 8},
        {"call station 255", fields(26, 1, 0, 0, 0, 255), MicAction::kStartMic, {}, {}, 254},
        {"stop, flag 1", fields(26, 4, 1, 0xFFFF, 0xFFFFFFFFu, 3), MicAction::kStopMic, {}, {}, 2},
        {"stop, flag 0", fields(26, 4, 0, 0, 0, 3), MicAction::kNone, {}, {}, 2},
        {"stop, flag 2", fields(26, 4, 2, 0, 0, 3), MicAction::kNone, {}, {}, 2},
        {"stop, flag 255", fields(26, 4, 255, 0, 0, 3), MicAction::kNone, {}, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HostCommand command = MakeCommand(c.fields);
        const MicAction action = ActionOf(command);
        EXPECT_STREQ(NameOf(action), NameOf(c.action));
        // The lists are meaningful for a start only: the row "stop, flag 1" fills both masks and
        // still expects empty lists. A wrong action has already failed in the line above.
        if (action == MicAction::kStartMic) {
            EXPECT_EQ(ZoneIdsOf(command, 16), c.zones);
            EXPECT_EQ(SubsystemPositionsOf(command, 32), c.positions);
        }
        EXPECT_EQ(CallStationPositionOf(command), c.callStationPosition);
    }
}

// The second argument says how many of the lowest bits are read. With all bits set, 3 zones give
// ids 1 to 3 and 2 subsystems give positions 0 and 1.
TEST(CommandDecoding, BitCountsBoundTheMasks) {
    const HostCommand command = StartCommand(1, 0xFFFF, 0xFFFFFFFFu);
    EXPECT_EQ(ZoneIdsOf(command, 3), (Zones{1, 2, 3}));
    EXPECT_EQ(SubsystemPositionsOf(command, 2), (Positions{0, 1}));
    // Before Init both counts are 0, and a count beyond the mask's width reads the mask only.
    EXPECT_EQ(ZoneIdsOf(command, 0), Zones{});
    EXPECT_EQ(SubsystemPositionsOf(command, 0), Positions{});
    // 40 exceeds both masks, so the results stop at 16 and 32 entries.
    EXPECT_EQ(ZoneIdsOf(command, 40).size(), 16u);
    EXPECT_EQ(SubsystemPositionsOf(command, 40).size(), 32u);
}

TEST(MapSubsystemIds, TableOfIndexesAndPositions) {
    using Index = std::map<uint32_t, int32_t>;
    struct Case {
        const char* name;
        Index before;
        Positions positions;
        std::vector<int32_t> ids;
        Index after;
    };
    const Index three = {{0, 100}, {1, 101}, {2, 102}};
    const Case cases[] = {
        {"empty index, positions selected", {}, {0, 1, 31}, {}, {}},
        {"empty index, nothing selected", {}, {}, {}, {}},
        {"three entries, positions 1 and 7",
         three,
         {1, 7},
         {101, 0},
         {{0, 100}, {1, 101}, {2, 102}, {7, 0}}},
        {"three entries, five positions",
         three,
         {0, 2, 5, 6, 9},
         {100, 102, 0},
         {{0, 100}, {1, 101}, {2, 102}, {5, 0}}},
        {"three entries, all unknown",
         three,
         {20, 21, 22, 23},
         {0, 0, 0},
         {{0, 100}, {1, 101}, {2, 102}, {20, 0}, {21, 0}, {22, 0}}},
        {"three entries, bit 31", three, {31}, {0}, {{0, 100}, {1, 101}, {2, 102}, {31, 0}}},
        {"ids may repeat", {{3, 55}, {4, 55}}, {3, 4}, {55, 55}, {{3, 55}, {4, 55}}},
        {"nothing selected", three, {}, {}, three},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPaProtocol protocol;
        {
            std::lock_guard<std::mutex> lock(ProtocolTesting::State(protocol).stateMutex);
            ProtocolTesting::State(protocol).subsystemIndex = c.before;
        }
        EXPECT_EQ(protocol.MapSubsystemIds(c.positions), c.ids);
        std::lock_guard<std::mutex> lock(ProtocolTesting::State(protocol).stateMutex);
        EXPECT_EQ(ProtocolTesting::State(protocol).subsystemIndex, c.after);
    }
}

TEST(MapSubsystemIds, AnEnteredPositionRaisesTheBoundForLaterCommands) {
    CPaProtocol protocol;
    {
        std::lock_guard<std::mutex> lock(ProtocolTesting::State(protocol).stateMutex);
        ProtocolTesting::State(protocol).subsystemIndex = {{0, 100}};
    }
    EXPECT_EQ(protocol.MapSubsystemIds({9, 0}), (std::vector<int32_t>{0}));
    EXPECT_EQ(protocol.MapSubsystemIds({9, 0, 3}), (std::vector<int32_t>{0, 100}));
}

TEST(CallStationIdAt, TableOfPositions) {
    CPaProtocol protocol;
    std::map<uint8_t, int32_t> index;
    for (uint8_t position = 0; position < 8; ++position) index[position] = 11 + position;
    index[254] = 254000;
    {
        std::lock_guard<std::mutex> lock(ProtocolTesting::State(protocol).stateMutex);
        ProtocolTesting::State(protocol).callStationIndex = index;
    }
    struct Case {
        uint8_t callStationNo;
        int32_t id;
    };
    const Case cases[] = {
        {1, 11}, {8, 18}, {9, 0}, {10, 0}, {0, 0}, {255, 254000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "call station " << int{c.callStationNo});
        EXPECT_EQ(
            protocol.CallStationIdAt(CallStationPositionOf(StartCommand(c.callStationNo, 0, 0))),
            c.id);
    }
    // Lookups never enter anything: the index stays as the poll left it.
    std::lock_guard<std::mutex> lock(ProtocolTesting::State(protocol).stateMutex);
    EXPECT_EQ(ProtocolTesting::State(protocol).callStationIndex, index);
}

TEST(CallStationIdAt, NumberZeroReachesPosition255) {
    CPaProtocol protocol;
    {
        std::lock_guard<std::mutex> lock(ProtocolTesting::State(protocol).stateMutex);
        ProtocolTesting::State(protocol).callStationIndex = {{255, 42}};
    }
    EXPECT_EQ(protocol.CallStationIdAt(CallStationPositionOf(StartCommand(0, 0, 0))), 42);
}

}  // namespace
