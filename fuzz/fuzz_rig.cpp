/*
 * Puts a protocol object into a known state and tests what must hold of it after a handler has
 * run. The constructor wires the object to the recorder, the queue and the RTU. GrantSecrets and
 * FillDirectory then work through the real handlers: they script one reply, call the handler that
 * uses it up, and check what was stored. The script and the sent requests live outside the rig, so
 * they are reset at both ends of its life. CheckState comes last in a run and only reads.
 */
#include "fuzz/fuzz_rig.h"

#include <json/json.h>

#include "fuzz/fuzz_check.h"
#include "fuzz/scripted_exchange.h"
#include "host/host_log.h"
#include "pa/http_request.h"
#include "protocol/pa_protocol_testing.h"

const char kGrantedAppId[] = "appid-5c0f3e9a1b7d4286";
const char kGrantedToken[] = "token-e41a7b9c03d6f258";

namespace {

// One less than the 4096-byte buffer, which leaves room for the terminating zero.
constexpr size_t kLongestLogLine = 4095;
constexpr int32_t kTimeKey = 1700000000;

// The flags are whole bytes, so a stray write could leave 2 to 255 in one; a plain truth test
// would not notice.
bool IsFlag(uint8_t value) {
    return value == 0 || value == 1;
}

std::string Grant(const char* key, const char* secret) {
    Json::Value reply;
    reply["success"] = true;
    reply["code"] = 0;
    reply["message"] = "ok";
    reply[key] = secret;
    return Json::FastWriter().write(reply);
}

// For example, count 2 with firstId 101, "name" and "status" gives ids 101 and 102, names "entry
// 0" and "entry 1", and the status "idle" twice. A null otherKey leaves the second member out.
std::string DirectoryReply(int count, int firstId, const char* nameKey, const char* otherKey) {
    Json::Value reply;
    reply["success"] = true;
    Json::Value& result = reply["result"];
    // Made an array before the loop, so that a count of 0 sends an empty array and not null, which
    // the polls would not take for a list.
    result = Json::Value(Json::arrayValue);
    for (int i = 0; i < count; ++i) {
        Json::Value element;
        element["id"] = firstId + i;
        element[nameKey] = "entry " + std::to_string(i);
        if (otherKey != nullptr) element[otherKey] = "idle";
        result.append(element);
    }
    return Json::FastWriter().write(reply);
}

void CheckNoSecret(const std::vector<LogLine>& lines, const std::string& secret,
                   const std::string& untrusted) {
    // A server that sends the secret back in a text of its own may see it logged.
    if (untrusted.find(secret) != std::string::npos) return;
    for (const LogLine& line : lines) {
        FUZZ_CHECK(line.text.find(secret) == std::string::npos, "a log line shows a secret");
    }
}

}  // namespace

bool HoldsControlCharacter(const std::string& text) {
    for (const char c : text) {
        // Plain char may be signed; without the cast, bytes from 0x80 up would compare as negative
        // and count as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

FuzzRig::FuzzRig() : rtu_(kRtuNumber, 0, 0) {
    // A script or request left by an earlier run in the same process would otherwise be taken for
    // this run's.
    ResetExchanges();

    // What Init sets before it starts the threads; rxflag and txflag stay 0 as while the
    // threads run, since the handlers give up early once their stop flag is set.
    ProtocolParams params;
    params.sink = recorder_.Sink();
    params.cmdQueue = &queue_;
    params.rtu = &rtu_;
    ProtocolTesting::SetUpWithoutThreads(protocol_, params);
    ProtocolTesting::State(protocol_).serverUrl = kServerUrl;
    ProtocolTesting::State(protocol_).authName = "vkad";
    ProtocolTesting::State(protocol_).userNum = 5806;
}

FuzzRig::~FuzzRig() {
    ResetExchanges();
}

// The order matters: the token request carries the application id that the registration has just
// stored.
void FuzzRig::GrantSecrets() {
    ScriptExchange(kHttpReply, Grant("regappid", kGrantedAppId));
    protocol_.RegAppId(ProtocolTesting::State(protocol_).authName,
                       ProtocolTesting::State(protocol_).userNum);
    FUZZ_CHECK(protocol_.RegAppIdCopy() == kGrantedAppId, "a granted application id is kept");
    ScriptExchange(kHttpReply, Grant("token", kGrantedToken));
    protocol_.GetToken(protocol_.RegAppIdCopy(), kTimeKey);
    FUZZ_CHECK(protocol_.Token() == kGrantedToken, "a granted token is kept");
    FUZZ_CHECK(ProtocolTesting::State(protocol_).needRegister == 0 &&
                   ProtocolTesting::State(protocol_).needToken == 0,
               "logged in");
    // Drops the two login requests, so that a target can count its own from zero. Their link
    // reports stay recorded until the caller takes them.
    TakeSentRequests();
}

// The counts may exceed what the lists keep: 10, 40 and 5 leave 8 call stations, 32 subsystems and
// 5 zones. As in GrantSecrets, the requests are dropped here but the link reports are not.
void FuzzRig::FillDirectory(int callStations, int subsystems, int zones) {
    ScriptExchange(kHttpReply, DirectoryReply(callStations, 101, "name", "status"));
    protocol_.QueryCallStations();
    ScriptExchange(kHttpReply, DirectoryReply(subsystems, 201, "name", nullptr));
    protocol_.QuerySubsystems();
    ScriptExchange(kHttpReply, DirectoryReply(zones, 1, "name_en", "name_zh"));
    protocol_.QueryZones();
    FUZZ_CHECK(ProtocolTesting::State(protocol_).callStations.size() ==
                   KeptEntries(callStations, kCallStationPositions),
               "the call-station list holds the reply's first eight entries");
    FUZZ_CHECK(ProtocolTesting::State(protocol_).subsystems.size() ==
                   KeptEntries(subsystems, kSubsystemPositions),
               "the subsystem list holds the reply's first 32 entries");
    FUZZ_CHECK(ProtocolTesting::State(protocol_).zones.size() == KeptEntries(zones, kZonePositions),
               "the zone list holds the reply's first 16 entries");
    TakeSentRequests();
}

void FuzzRig::CheckState(const std::string& untrusted) const {
    const auto p = ProtocolTesting::State(protocol_);
    FUZZ_CHECK(IsFlag(p.rxflag) && IsFlag(p.txflag), "stop flags hold 0 or 1");
    FUZZ_CHECK(IsFlag(p.needRegister) && IsFlag(p.needToken) && IsFlag(p.idle),
               "flags hold 0 or 1");
    FUZZ_CHECK(IsFlag(p.startResult) && IsFlag(p.stopResult), "result bytes hold 0 or 1");

    {
        std::lock_guard<std::mutex> lock(p.stateMutex);
        for (const auto& [position, id] : p.callStationIndex) {
            // Polls write positions 0 to 7 only; a lookup may only add an id of 0.
            FUZZ_CHECK(position < kCallStationPositions || id == 0,
                       "call-station positions beyond 7 come from lookups alone");
        }
        // Bounded by the list as well as by the table: with three stations listed, only positions
        // 0 to 2 are compared.
        for (size_t i = 0; i < kCallStationPositions && i < p.callStations.size(); ++i) {
            const auto found = p.callStationIndex.find(static_cast<uint8_t>(i));
            FUZZ_CHECK(found != p.callStationIndex.end() && found->second == p.callStations[i].id,
                       "the call-station index follows the list");
        }
        FUZZ_CHECK(p.subsystemIndex.size() <= kSubsystemPositions, "32 subsystem positions");
        for (const auto& entry : p.subsystemIndex) {
            FUZZ_CHECK(entry.first < kSubsystemPositions, "subsystem positions 0 to 31");
        }
        for (size_t i = 0; i < kSubsystemPositions && i < p.subsystems.size(); ++i) {
            const auto found = p.subsystemIndex.find(static_cast<uint32_t>(i));
            FUZZ_CHECK(found != p.subsystemIndex.end() && found->second == p.subsystems[i].id,
                       "the subsystem index follows the list");
        }
        FUZZ_CHECK(!HoldsControlCharacter(p.token), "a stored token fits a header line");
    }

    const std::vector<LogLine> lines = recorder_.Lines();
    for (const LogLine& line : lines) {
        FUZZ_CHECK(!line.text.empty(), "empty lines are not written");
        FUZZ_CHECK(line.text.size() <= kLongestLogLine, "a log line fits its 4096-byte buffer");
        FUZZ_CHECK(line.level == 1 || line.level == 3 || line.level == 4, "levels 1, 3 and 4");
        FUZZ_CHECK(line.rtuNumber == kRtuNumber, "log lines carry the RTU's number");
    }
    // Both secrets are constants, so the search works whether or not GrantSecrets was called in
    // this run.
    CheckNoSecret(lines, kGrantedAppId, untrusted);
    CheckNoSecret(lines, kGrantedToken, untrusted);
}
