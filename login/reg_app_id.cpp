// Application registration: trades the configured login name and user number for an
// application id, which the token request then sends.

#include <mutex>

#include "login/login_exchange.h"
#include "login/login_texts.h"
#include "login/masked_secret.h"
#include "protocol/pa_protocol.h"

namespace {}  // namespace

// The object's own step, hence its friend.
struct RegistrationSteps {
    // An answer of any kind counts as a registration; it always asks for a new token.
    static void MarkRegistrationAnswered(CPaProtocol& protocol) {
        protocol.needRegister = 0;
        protocol.needToken = 1;
    }
};

namespace {

const LoginExchange kRegistration = {
    {kRegAppIdEndpoint, "appid_callback is NULL!", &RegistrationSteps::MarkRegistrationAnswered,
     false},
    "authName",
    "authName is NULL!",
    "userNum",
    "userNum < 0!",
    "regappid",
};

}  // namespace

void CPaProtocol::RegAppId(std::string authNameCopy, int32_t userNumber) {
    const int rtuNumber = RtuNumber();

    LoginReply reply;
    if (!RunLoginExchange(*this, kRegistration, rtuNumber, authNameCopy, userNumber, reply)) {
        return;
    }

    if (reply.success && reply.payload.size() > kLongestSecretBytes) {
        needRegister = 1;
        needToken = 1;
        Log(4, kRegAppIdRefusedForLengthFormat, rtuNumber);
        return;
    }
    if (reply.success) {
        needRegister = 0;
        needToken = 1;  // a new application id always asks for a new token
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            regAppId = reply.payload;
        }
        Log(1, kRegAppIdSuccessFormat, MaskedSecret(reply.payload).c_str());
    } else {
        needRegister = 1;
        needToken = 1;
        Log(1, kRegAppIdRefusalFormat, rtuNumber, reply.message.c_str(), reply.code);
    }
}
