#pragma once
// What the simulator keeps about logins: the application ids it granted and the tokens it
// handed out for them, each token with its expiry. Safe to use from any thread.

#include <json/json.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

using SimClock = std::chrono::steady_clock;

struct LoginSettings {
    std::string authName = "vkad";
    int userNum = 5806;
    std::chrono::seconds tokenLifetime{3600};
};

class LoginRegistry {
  public:
    // Makes a fresh unpredictable text of the given number of characters.
    using SecretMaker = std::function<std::string(std::size_t characters)>;
    // Told of every grant ("appid" or "token", value), e.g. to record it for a test.
    using GrantObserver = std::function<void(const char* kind, const std::string& value)>;

    static constexpr std::size_t kAppIdLength = 32;
    static constexpr std::size_t kTokenLength = 64;  // the client's header holds 77 at most
    // Per kind; the oldest are forgotten. Each RTU logs in on its own and again after
    // failures, and one host serves thousands (the benchmarks run 5,000): with fewer grants
    // than RTUs, every login would forget the token of another RTU, which would then log in
    // again in turn. About 100 bytes each.
    static constexpr std::size_t kMaxGrants = 16384;

    explicit LoginRegistry(LoginSettings settings, SecretMaker maker = {});

    void SetGrantObserver(GrantObserver observer);

    // "/auth/regappid": checks "authName" and "userNum", grants an application id.
    Json::Value RegAppId(const Json::Value& body);
    // "/auth/gettoken": checks "appid" and "timeKey", grants a token.
    Json::Value GetToken(const Json::Value& body, SimClock::time_point now);
    // The refusal (code 401) for a missing, unknown or expired token; null when it is good.
    Json::Value CheckToken(const std::string* token, SimClock::time_point now) const;

    // Every token granted so far stops counting at once; application ids stay granted.
    void RevokeTokens();
    // Forgets every application id and token.
    void Reset();

    // `text` with every granted id and token that the registry still holds replaced by its
    // masked form.
    std::string MaskSecrets(std::string text) const;

    std::size_t AppIdCount() const;
    std::size_t LiveTokenCount(SimClock::time_point now) const;

  private:
    struct Grant {
        SimClock::time_point expiry;  // tokens only
        unsigned long long serial;    // order of granting, to forget the oldest first
        bool revoked = false;         // tokens only
    };

    std::string MakeSecret(std::size_t characters);
    void Remember(std::map<std::string, Grant>& grants, const std::string& value, Grant grant);

    const LoginSettings settings_;
    SecretMaker maker_;
    GrantObserver observer_;
    mutable std::mutex mutex_;
    std::map<std::string, Grant> appIds_;
    std::map<std::string, Grant> tokens_;  // expired ones stay until forgotten, to say so
    std::set<std::size_t> secretLengths_;  // of every secret granted: what MaskSecrets tries
    unsigned long long serial_ = 0;
};

// The masked form of a secret: its length only ("<hidden 64>").
std::string MaskedForm(const std::string& secret);
