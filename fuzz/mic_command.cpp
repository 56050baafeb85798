/*
 * Works out, from the raw record and the index tables, the exact JSON text that a microphone
 * request must carry. RecordField reads the numbers and ExpectedMicBody looks them up and writes
 * the body, under the protocol's state lock, so the caller must not hold it.
 */
#include "fuzz/mic_command.h"

#include <json/json.h>

#include <mutex>

#include "protocol/pa_protocol_testing.h"

uint32_t RecordField(const HostCommand& command, size_t offset, size_t width) {
    uint32_t value = 0;
    // Each byte is widened before the shift. Bytes 0x01 0x80 give 0x8001. The width must not
    // exceed 4, or the shift would reach 32.
    for (size_t i = 0; i < width; ++i) value |= uint32_t{command.bytes[offset + i]} << (8 * i);
    return value;
}

std::string ExpectedMicBody(const CPaProtocol& protocol, const HostCommand& command,
                            MicAction action) {
    std::lock_guard<std::mutex> lock(ProtocolTesting::State(protocol).stateMutex);
    const uint8_t position = static_cast<uint8_t>(RecordField(command, 24, 1) - 1);
    // Uses find, not operator[], so that working out the expectation adds no entry to the table.
    const auto station = ProtocolTesting::State(protocol).callStationIndex.find(position);
    const int32_t callStationId =
        station != ProtocolTesting::State(protocol).callStationIndex.end() ? station->second : 0;

    Json::Value body;
    if (callStationId > 0) body["call_station_id"] = callStationId;
    if (action == MicAction::kStartMic) {
        const uint32_t subsystemMask = RecordField(command, 16, 4);
        size_t mapped = 0;
        for (int bit = 0; bit < kSubsystemMaskBits; ++bit) {
            if (((subsystemMask >> bit) & 1u) == 0) continue;
            // Stops after as many set bits as the index has entries, found or not. With entries at
            // 0 and 1 only, mask 0x80000003 yields those two ids and never reaches bit 31, but
            // mask 0x80000001 yields the first id and then 0 for bit 31.
            if (mapped == ProtocolTesting::State(protocol).subsystemIndex.size()) break;
            ++mapped;
            const auto found =
                ProtocolTesting::State(protocol).subsystemIndex.find(static_cast<uint32_t>(bit));
            const int32_t id =
                found != ProtocolTesting::State(protocol).subsystemIndex.end() ? found->second : 0;
            body["subsystem_ids"].append(Json::Value(static_cast<Json::UInt>(id)));
        }
        const uint32_t zoneMask = RecordField(command, 14, 2);
        for (int bit = 0; bit < kZoneMaskBits; ++bit) {
            // The array comes into being with its first element, so a mask of 0 leaves the member
            // out.
            if ((zoneMask >> bit) & 1u) body["zone_ids"].append(Json::Value(bit + 1));
        }
    }
    // With no member set, the body is still null and is written as the word null and a line feed.
    return Json::FastWriter().write(body);
}
