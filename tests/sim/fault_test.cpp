// Fault texts and the per-path table with its countdown.

#include "tools/pa-sim/fault.h"

#include <gtest/gtest.h>

#include "http/http_connection.h"
#include "pa/reply_envelope.h"
#include "tools/pa-sim/hostile_replies.h"

namespace {

// Checks how fault texts become Fault values and back, and how the table hands them out per path.
// ParseFault and DescribeFault must be inverse for the texts listed here. FaultTable::Take is what
// a request would use: it returns the path's fault and uses up one of its limited times, while
// Snapshot only looks. Other tests measure the oversized reply bodies against the client's own
// limits and look up endpoints by name and path.
TEST(Faults, EveryModeReadsAndWritesBackTheSameText) {
    const char* const texts[] = {"ok",
                                 "refuse=403",
                                 "refuse=-1",
                                 "empty",
                                 "garbage",
                                 "status500",
                                 "silent",
                                 "close",
                                 "delay=2",
                                 "delay=0.25",
                                 "delay=0",
                                 "close,times=1",
                                 "refuse=401,times=3",
                                 "delay=1.5,times=2",
                                 "huge",
                                 "deep",
                                 "gzip,times=1"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        Fault fault;
        std::string error;
        ASSERT_TRUE(ParseFault(text, fault, error)) << error;
        EXPECT_EQ(DescribeFault(fault), text);
    }
}

// The worst replies are the largest the plug-in takes, and they parse: their cost is what a
// client pays in full.
TEST(HostileReplies, AreAsLargeAndAsDeepAsAReplyMayBe) {
    // Each body must lie within the last 200 bytes below the limit: one byte over and the size
    // rule would refuse it, much smaller and it would no longer be the worst case.
    for (const std::string* body : {&HugeListBody(), &DeepListBody()}) {
        EXPECT_LE(body->size(), kMaxReplyBodyBytes);
        EXPECT_GT(body->size(), kMaxReplyBodyBytes - 200);
        Json::Value root;
        ASSERT_TRUE(ParseReply(*body, root));
        EXPECT_FALSE(EnvelopeSuccess(root));
        // Over 4000 entries show that the size comes from many JSON values, which cost more to
        // parse than one long string.
        EXPECT_GT(EnvelopeArray(root, "result").size(), 4000u);
    }
    Json::Value root;
    ASSERT_TRUE(ParseReply(DeepListBody(), root));
    const Json::Value* level = &root;
    int depth = 0;
    // Goes down one level per turn, through "result" in an object and the first entry in an array,
    // until it meets a plain value. Reading through a const pointer matters: a missing key or
    // entry then gives null, which ends the loop, and nothing is inserted.
    while (level->isObject() || level->isArray()) {
        ++depth;
        level = level->isObject() ? &(*level)["result"] : &(*level)[0];
    }
    EXPECT_EQ(depth, static_cast<int>(kMaxReplyNesting));

    const std::string& coded = GzipChunkedBody();
    EXPECT_LT(coded.size(), 64u * 1024);
    // The seven bytes are the line end of the last data chunk, the chunk of size 0 and the empty
    // line that closes a chunked body. Without them a client would keep waiting for more.
    EXPECT_EQ(coded.substr(coded.size() - 7), "\r\n0\r\n\r\n");
}

TEST(Faults, RefuseWithoutACodeUses403) {
    Fault fault;
    std::string error;
    ASSERT_TRUE(ParseFault("refuse", fault, error));
    EXPECT_EQ(fault.kind, FaultKind::Refuse);
    // The bare word gives the same code as "refuse=403", which is why the list of texts that come
    // back unchanged has only the form with a number.
    EXPECT_EQ(fault.refuseCode, 403);
}

TEST(Faults, BadTextsSayWhy) {
    // Names are case-sensitive. The delay range is 0 to 3600, so -1 and 3601 fall just outside,
    // but 1e3 would be 1000 and in range: it is refused for its form, since only plain decimal
    // numbers are taken.
    const std::pair<const char*, const char*> cases[] = {
        {"",
         "unknown fault \"\" (ok, refuse[=CODE], empty, garbage, status500, silent, close, "
         "delay=SECONDS, huge, deep, gzip)"},
        {"Silent",
         "unknown fault \"Silent\" (ok, refuse[=CODE], empty, garbage, status500, "
         "silent, close, delay=SECONDS, "
         "huge, deep, gzip)"},
        {"refuse=x", "refuse=CODE wants an integer code, not \"x\""},
        {"refuse=99999999999", "refuse=CODE wants an integer code, not \"99999999999\""},
        {"delay", "delay wants seconds from 0 to 3600, such as delay=2.5"},
        {"delay=-1", "delay wants seconds from 0 to 3600, such as delay=2.5"},
        {"delay=inf", "delay wants seconds from 0 to 3600, such as delay=2.5"},
        {"delay=1e3", "delay wants seconds from 0 to 3600, such as delay=2.5"},
        {"delay=3601", "delay wants seconds from 0 to 3600, such as delay=2.5"},
        {"close=1", "fault \"close\" takes no value"},
        {"close,times=0",
         "after the fault only \",times=N\" may follow, N a positive whole number"},
        {"close,twice", "after the fault only \",times=N\" may follow, N a positive whole number"},
    };
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.first);
        Fault fault;
        // Neither the default 403 nor a code from the cases, so finding 7 afterwards shows that a
        // failed parse left the fault as it was.
        fault.refuseCode = 7;
        std::string error;
        EXPECT_FALSE(ParseFault(bad.first, fault, error));
        EXPECT_EQ(error, bad.second);
        EXPECT_EQ(fault.refuseCode, 7);
    }
}

TEST(FaultTable, ALimitedFaultCountsDownAndThenAnswersOk) {
    FaultTable table;
    Fault refuse;
    refuse.kind = FaultKind::Refuse;
    refuse.times = 2;
    table.Set(Endpoint::Zones, refuse);
    // Taking from another path must not use up one of the two refusals set for zones.
    EXPECT_EQ(table.Take(Endpoint::CallStations).kind, FaultKind::Ok);
    EXPECT_EQ(table.Take(Endpoint::Zones).kind, FaultKind::Refuse);
    // One of two refusals is used, so 1 is left; the snapshot itself takes none, or the next Take
    // would already answer ok.
    EXPECT_EQ(table.Snapshot()[static_cast<std::size_t>(Endpoint::Zones)].times, 1);
    EXPECT_EQ(table.Take(Endpoint::Zones).kind, FaultKind::Refuse);
    EXPECT_EQ(table.Take(Endpoint::Zones).kind, FaultKind::Ok);
    EXPECT_EQ(table.Take(Endpoint::Zones).kind, FaultKind::Ok);
}

TEST(FaultTable, AnUnlimitedFaultStaysAndAllSetsEveryPath) {
    FaultTable table;
    Fault silent;
    silent.kind = FaultKind::Silent;
    // No endpoint means every path. The fault has no times set, so it has to survive all three
    // rounds below.
    table.Set(std::nullopt, silent);
    for (int i = 0; i < 3; ++i) {
        for (const EndpointInfo& info : AllEndpoints()) {
            EXPECT_EQ(table.Take(info.endpoint).kind, FaultKind::Silent) << info.name;
        }
    }
    // A default Fault is ok, so setting it clears one path and leaves the others silent.
    table.Set(Endpoint::RegAppId, Fault{});
    EXPECT_EQ(table.Take(Endpoint::RegAppId).kind, FaultKind::Ok);
    EXPECT_EQ(table.Take(Endpoint::GetToken).kind, FaultKind::Silent);
}

TEST(Endpoints, ShortNamesAndPathsFindTheSameEndpoint) {
    for (const EndpointInfo& info : AllEndpoints()) {
        EXPECT_EQ(EndpointByName(info.name), info.endpoint);
        EXPECT_EQ(EndpointByName(info.path), info.endpoint);
    }
    // "all" is a word of the fault command, not an endpoint; the lookup must find nothing for it.
    EXPECT_FALSE(EndpointByName("all").has_value());
    EXPECT_FALSE(EndpointByName("/auth/").has_value());
}

}  // namespace
