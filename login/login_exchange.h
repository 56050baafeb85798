#pragma once
// The exchange that the registration and the token request share, and the values in which
// they differ.

#include <json/json.h>

#include "login/login_reply.h"

class CPaProtocol;

struct LoginExchange {
    const char* path;            // after `serverUrl`
    const char* emptyReplyLine;  // logged at level 4 when no reply text came
    const char* payloadKey;      // the reply member that holds the granted value
    // The flags as they stand once the server has answered at all, before the reply is read.
    void (*markAnswered)(CPaProtocol& protocol);
};

// Sends `body` with the plain header text on the calling (`rxprocess`) thread, reports the
// link, makes the first flag writes and reads the reply strictly into `reply`. Returns true
// when the reply parsed and its outcome is the caller's to act on; false when the exchange
// was cut short by `rxflag` (no report at all), brought no reply text, or did not parse.
// Never throws on any reply.
bool RunLoginExchange(CPaProtocol& protocol, const LoginExchange& exchange, int rtuNumber,
                      const Json::Value& body, LoginReply& reply);
