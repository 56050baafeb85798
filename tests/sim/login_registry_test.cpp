// Registration and tokens: what is checked, what is granted, how tokens end, and masking.

#include "tools/pa-sim/login_registry.h"

#include <gtest/gtest.h>

#include "tools/pa-sim/envelope.h"

namespace {

// Walks a client's login through LoginRegistry: RegAppId grants an application id, GetToken trades
// that id for a token, and CheckToken judges the token at a given time. CheckToken returns a null
// JSON value when the token is good and a complete error reply otherwise. The fixture replaces the
// random source with a predictable one and passes times in, so replies can be compared as exact
// text and expiry needs no waiting. The last two tests use the registry's own random source.
Json::Value Body(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream stream(text);
    EXPECT_TRUE(Json::parseFromStream(builder, stream, &value, &errors)) << errors;
    return value;
}

// JSON object keys come out in alphabetical order, whatever order they were set in, so the
// expected texts run code, message, success.
std::string Compact(const Json::Value& value) {
    return WriteCompact(value);
}

// The members' order matters: made_ stands before registry_ because the registry's text source
// uses it through this.
class LoginRegistryTest : public testing::Test {
  protected:
    LoginRegistryTest()
        : registry_(LoginSettings{"vkad", 5806, std::chrono::seconds(60)},
                    [this](std::size_t characters) {
                        // Each grant is one letter repeated, and the next grant takes the next
                        // letter: the first application id is 32 times "a", a token after it 64
                        // times "b". The registry chooses the length.
                        return std::string(characters, static_cast<char>('a' + made_++));
                    }) {}

    // Every call is a new registration and uses up a letter, so calling it twice gives two
    // different ids.
    std::string Register() {
        return registry_.RegAppId(Body(R"({"authName":"vkad","userNum":5806})"))["regappid"]
            .asString();
    }

    // Returns an empty string when the request is refused, since an error reply has no "token";
    // the test then fails at its first check of the token.
    std::string Token(const std::string& appId, SimClock::time_point at) {
        Json::Value body(Json::objectValue);
        body["appid"] = appId;
        body["timeKey"] = 1700000000;
        return registry_.GetToken(body, at)["token"].asString();
    }

    int made_ = 0;
    LoginRegistry registry_;
    const SimClock::time_point start_ = SimClock::now();
};

TEST_F(LoginRegistryTest, RegistrationChecksNameAndNumber) {
    // The name is checked before the number. A missing field or wrong type gives code 400, a
    // well-formed but wrong value 403. "VKAD" is refused because the name is case-sensitive, and
    // the text "5806" is not taken for the number.
    const std::pair<const char*, const char*> cases[] = {
        {"null", R"({"code":400,"message":"authName is missing","success":false})"},
        {R"({"userNum":5806})", R"({"code":400,"message":"authName is missing","success":false})"},
        {R"({"authName":5,"userNum":5806})",
         R"({"code":400,"message":"authName must be a text","success":false})"},
        {R"({"authName":"vkad"})",
         R"({"code":400,"message":"userNum is missing","success":false})"},
        {R"({"authName":"vkad","userNum":"5806"})",
         R"({"code":400,"message":"userNum must be a whole number","success":false})"},
        {R"({"authName":"VKAD","userNum":5806})",
         R"({"code":403,"message":"authName is not known","success":false})"},
        {R"({"authName":"vkad","userNum":5807})",
         R"({"code":403,"message":"userNum does not match authName","success":false})"},
    };
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.first);
        EXPECT_EQ(Compact(registry_.RegAppId(Body(bad.first))), bad.second);
    }
    EXPECT_EQ(registry_.AppIdCount(), 0u);
    // The id is made of "a", the very first letter, so the refused attempts above drew nothing
    // from the text source.
    EXPECT_EQ(Compact(registry_.RegAppId(Body(R"({"authName":"vkad","userNum":5806})"))),
              R"({"code":200,"message":"ok","regappid":")" + std::string(32, 'a') +
                  R"(","success":true})");
    EXPECT_EQ(registry_.AppIdCount(), 1u);
}

TEST_F(LoginRegistryTest, TheTokenNeedsAGrantedAppIdAndATimeKey) {
    const std::string appId = Register();
    // The checks run in the order appid, then timeKey, and an id that was not granted is told
    // apart from a malformed one by code 403 instead of 400.
    const std::pair<std::string, const char*> cases[] = {
        {R"({"timeKey":1})", R"({"code":400,"message":"appid is missing","success":false})"},
        {R"({"appid":1,"timeKey":1})",
         R"({"code":400,"message":"appid must be a text","success":false})"},
        {R"({"appid":")" + appId + R"("})",
         R"({"code":400,"message":"timeKey is missing","success":false})"},
        {R"({"appid":")" + appId + R"(","timeKey":"now"})",
         R"({"code":400,"message":"timeKey must be a whole number","success":false})"},
        {R"({"appid":"someone-else","timeKey":1})",
         R"({"code":403,"message":"appid is not registered","success":false})"},
    };
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.first);
        EXPECT_EQ(Compact(registry_.GetToken(Body(bad.first), start_)), bad.second);
    }
    const Json::Value granted =
        registry_.GetToken(Body(R"({"appid":")" + appId + R"(","timeKey":1700000000})"), start_);
    EXPECT_TRUE(granted["success"].asBool());
    // The id took "a" and the refused requests took no letter, which leaves "b" for this token.
    EXPECT_EQ(granted["token"].asString(), std::string(64, 'b'));
    EXPECT_EQ(granted["expires_in"].asInt(), 60);
}

TEST_F(LoginRegistryTest, ATokenCountsUntilItExpiresOrIsRevoked) {
    const std::string token = Token(Register(), start_);
    const std::string missing =
        R"({"code":401,"message":"AccessTokenThird is missing or empty","success":false})";
    // A null pointer stands for a request without the header; an empty header gets the same
    // answer.
    EXPECT_EQ(Compact(registry_.CheckToken(nullptr, start_)), missing);
    const std::string empty;
    EXPECT_EQ(Compact(registry_.CheckToken(&empty, start_)),
              R"({"code":401,"message":"AccessTokenThird is missing or empty","success":false})");
    // One extra character in front makes it a different token, so a match on part of the text is
    // not enough.
    const std::string unknown = "x" + token;
    EXPECT_EQ(Compact(registry_.CheckToken(&unknown, start_)),
              R"({"code":401,"message":"token is not valid","success":false})");
    // With a lifetime of 60 seconds the token is good at 59 and expired at exactly 60: the end
    // itself no longer counts.
    EXPECT_TRUE(registry_.CheckToken(&token, start_ + std::chrono::seconds(59)).isNull());
    EXPECT_EQ(Compact(registry_.CheckToken(&token, start_ + std::chrono::seconds(60))),
              R"({"code":401,"message":"token has expired","success":false})");
    // The count is for the given time. Seen from the start the token is still live, so the expired
    // check above did not remove it.
    EXPECT_EQ(registry_.LiveTokenCount(start_), 1u);

    registry_.RevokeTokens();
    // Revoked tokens are remembered, or the answer would be "token is not valid" as for an unknown
    // one.
    EXPECT_EQ(Compact(registry_.CheckToken(&token, start_)),
              R"({"code":401,"message":"token was revoked","success":false})");
    EXPECT_EQ(registry_.LiveTokenCount(start_), 0u);
    // Application ids stay granted, so the client gets a new token without registering.
    const std::string again = Token(std::string(32, 'a'), start_);
    EXPECT_TRUE(registry_.CheckToken(&again, start_).isNull());
}

TEST_F(LoginRegistryTest, SeveralTokensCountAtOnce) {
    const std::string first = Token(Register(), start_);
    // Letters go a, b, c, d over the two logins, so the tokens are made of "b" and "d". The second
    // grant must not end the first.
    const std::string second = Token(Register(), start_);
    EXPECT_NE(first, second);
    EXPECT_TRUE(registry_.CheckToken(&first, start_).isNull());
    EXPECT_TRUE(registry_.CheckToken(&second, start_).isNull());
}

TEST_F(LoginRegistryTest, MaskingHidesEveryGrantButItsLength) {
    const std::string appId = Register();
    const std::string token = Token(appId, start_);
    // Revoking first shows that a token no longer in force is still hidden in text.
    registry_.RevokeTokens();
    // Two tokens in a row form one run of 128 equal letters, and each must be replaced on its own,
    // with its length of 64 shown.
    EXPECT_EQ(registry_.MaskSecrets("id " + appId + " token " + token + token + " end"),
              "id <hidden 32> token <hidden 64><hidden 64> end");
    registry_.Reset();
    EXPECT_EQ(registry_.AppIdCount(), 0u);
}

TEST(LoginRegistryRandom, GrantsAreFreshRandomHexThatFitsTheClientsHeader) {
    // No text source is given, so the registry uses its own; the default settings accept the same
    // name and number as the fixture's.
    LoginRegistry registry(LoginSettings{});
    std::vector<std::string> grants;
    for (int i = 0; i < 20; ++i) {
        const Json::Value reply = registry.RegAppId(Body(R"({"authName":"vkad","userNum":5806})"));
        const std::string appId = reply["regappid"].asString();
        Json::Value request(Json::objectValue);
        request["appid"] = appId;
        // Zero is a valid timeKey: the field has to be there and be whole, but a false-looking
        // value is not treated as missing.
        request["timeKey"] = 0;
        const std::string token = registry.GetToken(request, SimClock::now())["token"].asString();
        EXPECT_EQ(appId.size(), 32u);
        EXPECT_EQ(token.size(), 64u);
        EXPECT_LE(token.size(), 77u);
        for (const std::string& grant : {appId, token}) {
            EXPECT_EQ(grant.find_first_not_of("0123456789abcdef"), std::string::npos) << grant;
            // Ids and tokens share one list, so each of the 40 grants is compared with all those
            // before it, whatever its kind.
            for (const std::string& earlier : grants) EXPECT_NE(grant, earlier);
            grants.push_back(grant);
        }
    }
}

TEST(LoginRegistryRandom, TheObserverHearsOfEveryGrant) {
    LoginRegistry registry(LoginSettings{});
    std::vector<std::string> heard;
    // The observer gets the full value of a grant, not a masked one, with "appid" or "token" as
    // its kind.
    registry.SetGrantObserver([&heard](const char* kind, const std::string& value) {
        heard.push_back(std::string(kind) + " " + value);
    });
    const std::string appId =
        registry.RegAppId(Body(R"({"authName":"vkad","userNum":5806})"))["regappid"].asString();
    Json::Value request(Json::objectValue);
    request["appid"] = appId;
    request["timeKey"] = 1;
    const std::string token = registry.GetToken(request, SimClock::now())["token"].asString();
    // Exactly one call per grant, in the order they were made; a repeated or missing call would
    // change the list.
    EXPECT_EQ(heard, (std::vector<std::string>{"appid " + appId, "token " + token}));
}

}  // namespace
