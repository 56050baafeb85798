/*
 * Grants application ids and tokens, checks tokens on later requests and hides both kinds of
 * secret in log text. A client first gets an id from RegAppId, then trades it for a token in
 * GetToken, which CheckToken judges against the caller's clock. Both maps, the serial counter and
 * the set of secret lengths share one mutex; the private helpers expect it to be held already.
 * Grants stay after expiry or revocation, until newer ones push them out or Reset clears them.
 */
#include "tools/pa-sim/login_registry.h"

#include <utility>

#include "tools/pa-sim/envelope.h"
#include "tools/pa-sim/random_text.h"

namespace {

bool IsTextMember(const Json::Value& body, const char* key) {
    return body.isObject() && body[key].isString();
}

// Kept apart from the type test so that a missing member and one of the wrong type get different
// messages.
bool HasMember(const Json::Value& body, const char* key) {
    return body.isObject() && body.isMember(key);
}

}  // namespace

std::string MaskedForm(const std::string& secret) {
    return "<hidden " + std::to_string(secret.size()) + ">";
}

LoginRegistry::LoginRegistry(LoginSettings settings, SecretMaker maker)
    : settings_(std::move(settings)), maker_(std::move(maker)) {
    if (!maker_) {
        maker_ = [](std::size_t characters) {
            // Two hex digits come from one byte, so half the length is asked for, rounded up, and
            // the surplus is cut: 5 characters ask for 3 bytes and drop one digit.
            return RandomHex((characters + 1) / 2).substr(0, characters);
        };
    }
}

void LoginRegistry::SetGrantObserver(GrantObserver observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
}

// Call with mutex_ held. The maker runs under that lock, so it must not call back into the
// registry, and it must sooner or later return a new value, as the loop has no other exit.
std::string LoginRegistry::MakeSecret(std::size_t characters) {
    // A repeat is all but impossible with a random source, but a grant must never be shared.
    for (;;) {
        std::string secret = maker_(characters);
        if (appIds_.count(secret) == 0 && tokens_.count(secret) == 0) return secret;
    }
}

void LoginRegistry::Remember(std::map<std::string, Grant>& grants, const std::string& value,
                             Grant grant) {
    grants[value] = grant;
    secretLengths_.insert(value.size());
    // The new grant has the highest serial, so it is never the one removed. The scan for the
    // lowest serial is needed because the map is sorted by secret, not by age.
    while (grants.size() > kMaxGrants) {
        auto oldest = grants.begin();
        for (auto it = grants.begin(); it != grants.end(); ++it) {
            if (it->second.serial < oldest->second.serial) oldest = it;
        }
        grants.erase(oldest);
    }
}

Json::Value LoginRegistry::RegAppId(const Json::Value& body) {
    if (!HasMember(body, "authName")) return Refused(kCodeBadRequest, "authName is missing");
    if (!IsTextMember(body, "authName")) {
        return Refused(kCodeBadRequest, "authName must be a text");
    }
    if (!HasMember(body, "userNum")) return Refused(kCodeBadRequest, "userNum is missing");
    int userNum = 0;
    if (!ReadInt(body, "userNum", userNum)) {
        return Refused(kCodeBadRequest, "userNum must be a whole number");
    }
    if (body["authName"].asString() != settings_.authName) {
        return Refused(kCodeForbidden, "authName is not known");
    }
    if (userNum != settings_.userNum) {
        return Refused(kCodeForbidden, "userNum does not match authName");
    }
    Json::Value reply = Accepted();
    GrantObserver observer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string appId = MakeSecret(kAppIdLength);
        // Application ids do not expire, so the expiry is left at the clock's zero point and is
        // not read for them.
        Remember(appIds_, appId, Grant{SimClock::time_point{}, ++serial_, false});
        reply["regappid"] = appId;
        observer = observer_;
    }
    // Called on a copy after the lock is released: the mutex is not recursive, so an observer that
    // used the registry would otherwise deadlock, and a slow one would hold up other logins.
    // Grants on different threads may call it at the same time.
    if (observer) observer("appid", reply["regappid"].asString());
    return reply;
}

Json::Value LoginRegistry::GetToken(const Json::Value& body, SimClock::time_point now) {
    if (!HasMember(body, "appid")) return Refused(kCodeBadRequest, "appid is missing");
    if (!IsTextMember(body, "appid")) return Refused(kCodeBadRequest, "appid must be a text");
    if (!HasMember(body, "timeKey")) return Refused(kCodeBadRequest, "timeKey is missing");
    // Only the type is checked; the value is not used. Unlike ReadInt, isIntegral also takes
    // numbers beyond 32 bits.
    if (!body["timeKey"].isIntegral()) {
        return Refused(kCodeBadRequest, "timeKey must be a whole number");
    }
    Json::Value reply = Accepted();
    GrantObserver observer;
    {
        // One lock covers the id lookup and the grant, so a Reset cannot fall between them and
        // leave a token for a forgotten id.
        std::lock_guard<std::mutex> lock(mutex_);
        if (appIds_.count(body["appid"].asString()) == 0) {
            return Refused(kCodeForbidden, "appid is not registered");
        }
        const std::string token = MakeSecret(kTokenLength);
        Remember(tokens_, token, Grant{now + settings_.tokenLifetime, ++serial_, false});
        reply["token"] = token;
        reply["expires_in"] = static_cast<Json::Int64>(settings_.tokenLifetime.count());
        observer = observer_;
    }
    if (observer) observer("token", reply["token"].asString());
    return reply;
}

Json::Value LoginRegistry::CheckToken(const std::string* token, SimClock::time_point now) const {
    // The HTTP library drops a header line without a value, so the two look alike.
    if (token == nullptr || token->empty()) {
        return Refused(kCodeUnauthorized, "AccessTokenThird is missing or empty");
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = tokens_.find(*token);
    if (found == tokens_.end()) return Refused(kCodeUnauthorized, "token is not valid");
    if (found->second.revoked) return Refused(kCodeUnauthorized, "token was revoked");
    // The expiry moment itself is already too late: with a lifetime of 3600 s a token passes until
    // just before 3600 s and is refused from then on.
    if (now >= found->second.expiry) return Refused(kCodeUnauthorized, "token has expired");
    return Json::Value();
}

void LoginRegistry::RevokeTokens() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Kept rather than erased, so that they stay masked in the log.
    for (auto& entry : tokens_) entry.second.revoked = true;
}

void LoginRegistry::Reset() {
    // secretLengths_ and serial_ are left as they are. A leftover length costs MaskSecrets some
    // lookups, and serials keep rising across resets.
    std::lock_guard<std::mutex> lock(mutex_);
    appIds_.clear();
    tokens_.clear();
}

std::string LoginRegistry::MaskSecrets(std::string text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each place of the line is looked up among the grants, by the lengths that secrets
    // have, instead of the line being searched for every grant: with some thousand RTUs
    // logged in, a search per grant made every log line cost milliseconds.
    std::string masked;
    masked.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t matched = 0;
        // Lengths are tried from the longest down, so a short secret that happens to begin a
        // longer one cannot match first and leave the rest readable.
        for (auto length = secretLengths_.rbegin(); length != secretLengths_.rend(); ++length) {
            if (*length == 0 || at + *length > text.size()) continue;
            const std::string candidate = text.substr(at, *length);
            if (appIds_.count(candidate) != 0 || tokens_.count(candidate) != 0) {
                matched = *length;
                break;
            }
        }
        if (matched == 0) {
            masked.push_back(text[at++]);
            continue;
        }
        // Goes on behind the match, so the inserted mask is not scanned itself. In "token=" plus a
        // 64-character token, six characters are copied one by one and the rest becomes "<hidden
        // 64>".
        masked += MaskedForm(text.substr(at, matched));
        at += matched;
    }
    return masked;
}

std::size_t LoginRegistry::AppIdCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return appIds_.size();
}

std::size_t LoginRegistry::LiveTokenCount(SimClock::time_point now) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t live = 0;
    for (const auto& entry : tokens_) {
        // The same rule as CheckToken, so expired and revoked tokens still in the map are not
        // counted.
        live += !entry.second.revoked && now < entry.second.expiry ? 1 : 0;
    }
    return live;
}
