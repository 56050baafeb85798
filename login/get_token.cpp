// Token request: trades the application id for the access token that every directory and
// microphone request carries in its "AccessTokenThird" header line.

#include <mutex>

#include "login/login_exchange.h"
#include "login/login_texts.h"
#include "login/masked_secret.h"
#include "protocol/pa_protocol.h"

namespace {}  // namespace

// The object's own step, hence its friend.
struct TokenSteps {
    // An answer of any kind counts as a token request done: one that does not parse leaves the
    // token as it was, and the next request waits for the token period.
    static void MarkTokenAnswered(CPaProtocol& protocol) { protocol.needToken = 0; }
};

namespace {

const LoginExchange kTokenRequest = {
    {kGetTokenEndpoint, "token_callback is NULL!", &TokenSteps::MarkTokenAnswered, false},
    "appid",
    "app_id is NULL!",
    "timeKey",
    "timeKey < 0!",
    "token",
};

}  // namespace

void CPaProtocol::GetToken(std::string appId, int32_t timeKey) {
    const int rtuNumber = RtuNumber();

    LoginReply reply;
    if (!RunLoginExchange(*this, kTokenRequest, rtuNumber, appId, timeKey, reply)) return;

    if (!reply.success) {
        needRegister = 1;
        needToken = 1;
        Log(1, kTokenRefusalFormat, rtuNumber, reply.message.c_str(), reply.code);
        return;
    }
    if (reply.payload.size() > kLongestSecretBytes) {
        needRegister = 1;
        needToken = 1;
        Log(4, kTokenRefusedForLengthFormat, rtuNumber);
        return;
    }
    // The token goes into a header line; one that could end that line is not taken.
    if (HasControlCharacter(reply.payload)) {
        needRegister = 1;
        needToken = 1;
        Log(4, kTokenRefusedForCharactersFormat, rtuNumber);
        return;
    }
    needToken = 0;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        token = reply.payload;
    }
    Log(1, kTokenSuccessFormat, MaskedSecret(reply.payload).c_str());
}
