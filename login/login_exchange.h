#pragma once
// The exchange that the registration and the token request share, and the values in which
// they differ.

#include <cstdint>
#include <string>

#include "login/login_reply.h"
#include "protocol/server_call.h"

class CPaProtocol;

struct LoginExchange {
    ServerCall call;
    // The body's two members: a text, left out (and `textMissingLine` logged at level 4) when
    // empty, and a number, left out (with `numberMissingLine`) when negative.
    const char* textKey;
    const char* textMissingLine;
    const char* numberKey;
    const char* numberMissingLine;
    const char* payloadKey;  // the reply member that holds the granted value
};

// Builds the body from `text` and `number` and sends it on the calling (`rxprocess`) thread
// (CallServer), where `call.onAnswered` makes the flags as they stand once the server has
// answered at all, before the reply is read; reads the reply strictly into `reply`. Returns
// true when the reply parsed and its outcome is the caller's to act on; false when the exchange
// was cut short by `rxflag` (no report at all), brought no reply text, or did not parse.
// Never throws on any reply.
bool RunLoginExchange(CPaProtocol& protocol, const LoginExchange& exchange, int rtuNumber,
                      const std::string& text, int32_t number, LoginReply& reply);
