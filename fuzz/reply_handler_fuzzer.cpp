// One reply handler fed an arbitrary reply text with any result of HttpRequest. Built once
// per handler; PA_FUZZ_HANDLER names the handler ("reg_app_id", "get_token", "call_stations",
// "subsystems", "zones", "start_mic", "stop_mic").
//
// Input: byte 0 chooses the result of the exchange: '+' a reply (1), '0' no reply in time (0),
// '-' connect failed (-1), any other byte its value modulo 3 in that order. Byte 1 chooses
// the state the handler meets, by its low bits: 1 = logged in with the known secrets first,
// 2 = directory filled first (10 call stations, 40 subsystems, 5 zones); bits 4 and 8 leave
// request members out (login handlers) or choose one of four commands (microphone handlers).
// ASCII '0' to '?' give every combination. The rest is the reply text, byte for byte.

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_rig.h"
#include "fuzz/mic_command.h"
#include "fuzz/scripted_exchange.h"
#include "mic/carry_out_command.h"
#include "pa/http_request.h"
#include "pa/reply_envelope.h"
#include "protocol/pa_protocol_testing.h"

#ifndef PA_FUZZ_HANDLER
#error "PA_FUZZ_HANDLER names the handler this target runs"
#endif

namespace {

constexpr int32_t kTimeKey = 1700000000;
constexpr char kPlainHeaderText[] = "Content-Type:application/json\r\n";

// Decides which checks apply: login requests carry the plain header, polls carry the token and no
// body, and microphone requests carry the token and a body built from a command.
enum class Family { kLogin, kPoll, kMic };

// One row per handler: the name that PA_FUZZ_HANDLER is compared with, the path its request must
// go to, the line it must log for an empty reply, and its family.
struct Handler {
    const char* name;
    const char* path;
    const char* emptyReplyLine;
    Family family;
};

const Handler kHandlers[] = {
    {"reg_app_id", "/auth/regappid", "appid_callback is NULL!", Family::kLogin},
    {"get_token", "/auth/gettoken", "token_callback is NULL!", Family::kLogin},
    {"call_stations", "/manual/api/pa/call_stations", "call_stations_callback is NULL!",
     Family::kPoll},
    {"subsystems", "/manual/api/pa/subsystems", "subsystems_callback is NULL!", Family::kPoll},
    {"zones", "/manual/api/pa/zones", "zones_callback is NULL!", Family::kPoll},
    {"start_mic", "/manual/api/pa/start_mic", "startmic_callback is NULL!", Family::kMic},
    {"stop_mic", "/manual/api/pa/stop_mic", "stopmic_callback is NULL!", Family::kMic},
};

const Handler& ThisHandler() {
    for (const Handler& handler : kHandlers) {
        if (std::strcmp(handler.name, PA_FUZZ_HANDLER) == 0) return handler;
    }
    // Reached only when the build names a handler that is not in the table. The call does not
    // return, so the function needs no value here.
    FuzzCheckFailed(__FILE__, __LINE__, PA_FUZZ_HANDLER, "no such handler");
}

bool Named(const Handler& handler, const char* name) {
    return std::strcmp(handler.name, name) == 0;
}

int ResultOf(uint8_t byte) {
    // The three readable characters are tested before the modulo, which would sort them
    // differently: '+' is 43 and 43 % 3 is 1, which would mean no reply. Other bytes fall through,
    // so every byte is a valid choice; 'A' is 65, 65 % 3 is 2, a failed connection.
    if (byte == '+') return kHttpReply;
    if (byte == '0') return kHttpNoReply;
    if (byte == '-') return kHttpConnectFailed;
    static const int kResults[] = {kHttpReply, kHttpNoReply, kHttpConnectFailed};
    return kResults[byte % 3];
}

std::string TokenHeaderText(const std::string& token) {
    return "Content-Type:application/json\r\nAccessTokenThird:" + token + "\r\n";
}

// Four commands: no call station and nothing selected; call station 1 with zones 1 and 16
// and subsystem positions 0, 1, 31; an unknown call station (9) with everything selected;
// number 0, which wraps round to position 255.
HostCommand CommandFor(const Handler& handler, uint8_t setup) {
    using namespace host_command;
    static const struct {
        uint8_t callStationNo;
        uint16_t zoneMask;
        uint32_t subsystemMask;
    } kCommands[] = {{0xFF, 0, 0}, {1, 0x8001, 0x80000003u}, {9, 0xFFFF, 0xFFFFFFFFu}, {0, 2, 4}};
    // Bits 4 and 8 of the setup byte form an index from 0 to 3. '4' is 0x34; shifted right by two
    // that is 13, and 13 & 3 is 1, the second command.
    const auto& fields = kCommands[(setup >> 2) & 3];
    HostCommand command;
    WriteLe(command, kTypeOffset, 2, kTypePa);
    const bool start = Named(handler, "start_mic");
    WriteLe(command, kSubCommandOffset, 1, start ? kSubStartMic : kSubStopMic);
    // Set for both commands, because a stop is decoded as one only while this flag is 1; a start
    // does not depend on it.
    WriteLe(command, kStopFlagOffset, 1, 1);
    WriteLe(command, kZoneMaskOffset, 2, fields.zoneMask);
    WriteLe(command, kSubsystemMaskOffset, 4, fields.subsystemMask);
    WriteLe(command, kCallStationNoOffset, 1, fields.callStationNo);
    return command;
}

// What a reply may change, taken before and after the handler.
struct Snapshot {
    // Entries are copied as tuples, which compare member by member, so a changed name or status
    // counts as a change just as a changed id does.
    std::vector<std::tuple<int32_t, std::string, std::string>> callStations;
    std::vector<std::tuple<int32_t, std::string>> subsystems;
    std::vector<std::tuple<int32_t, std::string, std::string>> zones;
    std::map<uint8_t, int32_t> callStationIndex;
    std::map<uint32_t, int32_t> subsystemIndex;
    std::string regAppId;
    std::string token;

    // Leaves the two secrets out on purpose: polls and logins have different rules, and
    // CheckOutcome compares the secrets by themselves.
    bool SameDirectory(const Snapshot& other) const {
        return callStations == other.callStations && subsystems == other.subsystems &&
               zones == other.zones && callStationIndex == other.callStationIndex &&
               subsystemIndex == other.subsystemIndex;
    }
};

// Copies everything, so that the picture taken before the handler stays as it was while the
// handler changes the object.
Snapshot Take(const CPaProtocol& p) {
    Snapshot s;
    for (const auto& c : ProtocolTesting::State(p).callStations)
        s.callStations.emplace_back(c.id, c.name, c.status);
    for (const auto& c : ProtocolTesting::State(p).subsystems)
        s.subsystems.emplace_back(c.id, c.name);
    for (const auto& z : ProtocolTesting::State(p).zones)
        s.zones.emplace_back(z.id, z.name_en, z.name_zh);
    std::lock_guard<std::mutex> lock(ProtocolTesting::State(p).stateMutex);
    // The index tables are taken along with the lists because a lookup can add an entry to a table
    // without any list changing.
    s.callStationIndex = ProtocolTesting::State(p).callStationIndex;
    s.subsystemIndex = ProtocolTesting::State(p).subsystemIndex;
    s.regAppId = ProtocolTesting::State(p).regAppId;
    s.token = ProtocolTesting::State(p).token;
    return s;
}

// A login body: FastWriter's one line and its line feed, with the handler's members only.
void CheckLoginBody(const Handler& handler, const std::string& body) {
    FUZZ_CHECK(!body.empty() && body.back() == '\n', "a request body ends in a line feed");
    Json::Value parsed;
    FUZZ_CHECK(Json::Reader().parse(body, parsed, false), "a request body is JSON");
    // Null is what remains when both members were left out. The test must precede getMemberNames,
    // which JsonCpp allows on objects and null only.
    FUZZ_CHECK(parsed.isNull() || parsed.isObject(), "a request body is an object or null");
    const bool registration = Named(handler, "reg_app_id");
    for (const std::string& key : parsed.getMemberNames()) {
        // Only foreign members are refused. A missing one is accepted, since the setup byte may
        // have had it left out.
        const bool known = registration ? (key == "authName" || key == "userNum")
                                        : (key == "appid" || key == "timeKey");
        FUZZ_CHECK(known, "a login body holds its own members only");
    }
}

// Makes exactly one exchange through the chosen handler. The two output parameters are filled for
// microphone handlers only; for the others the caller's starting values stand.
void RunHandler(FuzzRig& rig, const Handler& handler, uint8_t setup, MicAction& action,
                std::string& expectedBody) {
    CPaProtocol& p = rig.protocol();
    // An empty text or a number of -1 is how the login handlers are asked to leave a member out.
    // With both bits set, the body has no members at all.
    const bool leaveOutName = (setup & 4) != 0;
    const bool leaveOutNumber = (setup & 8) != 0;
    if (Named(handler, "reg_app_id")) {
        p.RegAppId(leaveOutName ? std::string() : ProtocolTesting::State(p).authName,
                   leaveOutNumber ? -1 : ProtocolTesting::State(p).userNum);
    } else if (Named(handler, "get_token")) {
        p.GetToken(leaveOutName ? std::string() : p.RegAppIdCopy(), leaveOutNumber ? -1 : kTimeKey);
    } else if (Named(handler, "call_stations")) {
        p.QueryCallStations();
    } else if (Named(handler, "subsystems")) {
        p.QuerySubsystems();
    } else if (Named(handler, "zones")) {
        p.QueryZones();
    } else {
        const HostCommand command = CommandFor(handler, setup);
        action = ActionOf(command);
        FUZZ_CHECK(action != MicAction::kNone, "the handler's own command decodes");
        // Worked out before the call, because carrying out the command looks up positions and may
        // thereby add entries to the index tables.
        expectedBody = ExpectedMicBody(p, command, action);
        CarryOutMicCommand(p, command, action);
    }
}

// Takes the token as it stood before the handler ran, since that is the one the request was built
// with, whatever the reply did to the object afterwards.
void CheckRequest(const Handler& handler, const SentRequest& sent, const std::string& tokenBefore,
                  const std::string& expectedMicBody) {
    FUZZ_CHECK(sent.url == std::string(FuzzRig::kServerUrl) + handler.path,
               "the request goes to the handler's path");
    if (handler.family == Family::kLogin) {
        FUZZ_CHECK(sent.headers == kPlainHeaderText, "login requests carry the plain header");
        CheckLoginBody(handler, sent.body);
    } else {
        FUZZ_CHECK(sent.headers == TokenHeaderText(tokenBefore),
                   "the token header carries the current token");
    }
    if (handler.family == Family::kPoll) FUZZ_CHECK(sent.body.empty(), "polls send no body");
    if (handler.family == Family::kMic) {
        // Compared as text, not as parsed JSON, so the line feed at the end and the order of the
        // elements count too.
        FUZZ_CHECK(sent.body == expectedMicBody, "the command's members, and only those");
    }
}

// The token a reply granted is what every later request carries, in a header line that
// nothing in the token can end or split.
void CheckTokenInUse(FuzzRig& rig) {
    // Makes a second exchange of its own, so it has to run after CheckOutcome, which counts
    // reports and looks at the last log line of the first.
    CPaProtocol& p = rig.protocol();
    const std::string token = p.Token();
    // Accepted but without a "result" array, so the poll has no list to store and does not ask for
    // a new login.
    ScriptExchange(kHttpReply, "{\"success\":true}");
    p.QueryCallStations();
    const std::vector<SentRequest> sent = TakeSentRequests();
    FUZZ_CHECK(sent.size() == 1, "one poll, one exchange");
    FUZZ_CHECK(sent[0].headers == TokenHeaderText(token), "the poll carries the stored token");
    FUZZ_CHECK(!HoldsControlCharacter(token), "a token that could break its line is never sent");
    // Removes the report of this extra poll, so that none is left over from the check.
    rig.TakeReports();
}

// Goes from what holds for any exchange to what depends on the reply: first the link report and
// the login flags, then the empty and the unparsable reply, where it returns, and last the replies
// that are JSON. The checks after that return may therefore rely on a filled root.
void CheckOutcome(FuzzRig& rig, const Handler& handler, int result, const std::string& reply,
                  const Snapshot& before, MicAction action) {
    CPaProtocol& p = rig.protocol();
    const Snapshot after = Take(p);

    const std::vector<SinkReport> reports = rig.TakeReports();
    FUZZ_CHECK(reports.size() == 1, "one link report per exchange");
    // The rig's number 0x10007 needs more than 16 bits, so the sink must see 0x0007; a report with
    // the full number would fail here.
    FUZZ_CHECK(reports[0].rtuNumber == FuzzRig::kSinkRtuNumber && reports[0].kind == 1,
               "the link report goes with the RTU's low 16 bits and kind 1");
    // A reply that refuses the request, or is not JSON at all, still counts as a working link,
    // because it did arrive.
    FUZZ_CHECK(reports[0].value == (result == kHttpReply ? 1 : 0),
               "the link report follows the transport alone");
    if (handler.family == Family::kMic) {
        FUZZ_CHECK(ProtocolTesting::State(p).idle == 1,
                   "idle is back to 1 once the exchange has returned");
    }
    // Means something for the microphone family only; elsewhere the action stays kNone and the
    // value is not used.
    const uint8_t answer = action == MicAction::kStartMic ? ProtocolTesting::State(p).startResult
                                                          : ProtocolTesting::State(p).stopResult;

    Json::Value root;
    const bool parsed = !reply.empty() && ParseReply(reply, root);
    // Only a grant that came as the time bound ran out may take the login back.
    const bool lateGrant = handler.family == Family::kLogin && parsed && EnvelopeSuccess(root);
    // Holds even when the setup byte had logged in first, which left both flags at 0: the failed
    // exchange must raise them again.
    if (result != kHttpReply && !lateGrant) {
        FUZZ_CHECK(
            ProtocolTesting::State(p).needRegister == 1 && ProtocolTesting::State(p).needToken == 1,
            "an exchange without a reply sends the service loop back to the login");
    }
    if (reply.empty()) {
        // Looks at the last line only, so a handler must log nothing after this one. Earlier lines
        // are not restricted here.
        FUZZ_CHECK(!rig.Lines().empty() && rig.Lines().back().level == 4 &&
                       rig.Lines().back().text == handler.emptyReplyLine,
                   "an empty reply is logged with the handler's own line");
    }
    // Covers the empty reply too, as `parsed` is false for it.
    if (!parsed) {
        FUZZ_CHECK(before.SameDirectory(after), "a reply that does not parse changes no list");
        FUZZ_CHECK(before.regAppId == after.regAppId && before.token == after.token,
                   "a reply that does not parse grants nothing");
        if (handler.family == Family::kMic) FUZZ_CHECK(answer == 0, "and is never a yes");
        // An answered registration is not repeated even if its text is useless, and the token is
        // what is asked for next. The same goes for the token request below, which clears its own
        // flag.
        if (result == kHttpReply && Named(handler, "reg_app_id")) {
            FUZZ_CHECK(ProtocolTesting::State(p).needRegister == 0 &&
                           ProtocolTesting::State(p).needToken == 1,
                       "an answer counts as done");
        }
        if (result == kHttpReply && Named(handler, "get_token")) {
            FUZZ_CHECK(ProtocolTesting::State(p).needToken == 0, "an answer counts as done");
        }
        return;
    }
    // Works in one direction only: a secret that changed needs a granting reply, but a granting
    // reply need not change one, for it may lack the member or repeat the old value.
    if (handler.family == Family::kLogin &&
        (before.regAppId != after.regAppId || before.token != after.token)) {
        FUZZ_CHECK(EnvelopeSuccess(root), "only a granting reply changes a secret");
    }
    // Again one direction only, since a poll that returns the entries already held leaves the
    // directory as it was.
    if (handler.family == Family::kPoll && !before.SameDirectory(after)) {
        FUZZ_CHECK(EnvelopeArray(root, "result").isArray(),
                   "only a reply with a \"result\" array changes a list");
    }
    // Applies although the transport worked: a refusal raises both flags, even those a login in
    // the setup had cleared.
    if (handler.family == Family::kPoll && !EnvelopeSuccess(root)) {
        FUZZ_CHECK(
            ProtocolTesting::State(p).needRegister == 1 && ProtocolTesting::State(p).needToken == 1,
            "a refused poll asks for a login");
    }
    const Json::Value& list = EnvelopeArray(root, "result");
    // Depends neither on success nor on the exchange's result, so a refused reply that brings an
    // array rebuilds the list as well.
    if (handler.family == Family::kPoll && list.isArray()) {
        const bool stations = Named(handler, "call_stations");
        const bool subsystems = Named(handler, "subsystems");
        const size_t entries = stations     ? ProtocolTesting::State(p).callStations.size()
                               : subsystems ? ProtocolTesting::State(p).subsystems.size()
                                            : ProtocolTesting::State(p).zones.size();
        const size_t kept = stations     ? kCallStationPositions
                            : subsystems ? kSubsystemPositions
                                         : kZonePositions;
        // An array of 20 call stations leaves 8 entries and one of 3 leaves 3. An empty array
        // leaves none, even where the setup had filled the list before.
        FUZZ_CHECK(entries == KeptEntries(static_cast<int>(list.size()), kept),
                   "a \"result\" array rebuilds the list from its first entries");
    }
    if (handler.family == Family::kMic) {
        // Values other than true and false are read as the build chooses; these are not.
        const Json::Value& success = Member(root, "success");
        if (success.isBool() && success.asBool()) FUZZ_CHECK(answer == 1, "an accepted request");
        // A refusal that does bring a "result" array is not judged here; the check is limited to
        // replies in which success alone can decide the answer.
        if (success.isBool() && !success.asBool() && !list.isArray()) {
            FUZZ_CHECK(answer == 0, "a refused request without elements");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Looked up once per process, on the first input; later inputs reuse the same table row.
    static const Handler& handler = ThisHandler();
    // Both choosing bytes are needed. An input of exactly two bytes is valid and stands for an
    // empty reply.
    if (size < 2) return 0;
    const int result = ResultOf(data[0]);
    const uint8_t setup = data[1];
    // Built from pointer and length, so that zero bytes inside the reply are kept and do not end
    // it.
    const std::string reply(reinterpret_cast<const char*>(data) + 2, size - 2);

    FuzzRig rig;
    // The login comes first, so that the polls that fill the directory already carry the granted
    // token.
    if (setup & 1) rig.GrantSecrets();
    if (setup & 2) rig.FillDirectory(10, 40, 5);
    // The preparation can make up to five exchanges, two for the login and three polls, each with
    // its link report. CheckOutcome expects only the report of the handler under test.
    rig.TakeReports();

    // Taken after the preparation and before the handler, so that any difference found later is
    // the handler's doing.
    const Snapshot before = Take(rig.protocol());
    ScriptExchange(result, reply);
    MicAction action = MicAction::kNone;
    std::string expectedBody;
    RunHandler(rig, handler, setup, action, expectedBody);

    // Checked before the request is looked at: a handler that gave up early would leave the script
    // unused, and there would be no first request to read.
    FUZZ_CHECK(ScriptUsedUp(), "the handler made its exchange");
    const std::vector<SentRequest> sent = TakeSentRequests();
    FUZZ_CHECK(sent.size() == 1, "one handler, one exchange");
    CheckRequest(handler, sent[0], before.token, expectedBody);
    CheckOutcome(rig, handler, result, reply, before, action);
    if (Named(handler, "get_token")) CheckTokenInUse(rig);
    // The reply is passed on as the server's own text: if the fuzzer puts a granted secret into
    // it, a log line that quotes the reply is no leak.
    rig.CheckState(reply);
    return 0;
}
