#pragma once
// The procedure that the three directory polls share, and the values in which they differ.

#include <json/json.h>

#include "protocol/server_call.h"

class CPaProtocol;

struct DirectoryPoll {
    ServerCall call;
    const char* countFormat;     // logged at level 1 with the number of "result" elements
    bool withdrawsRegistration;  // clears `needRegister` before anything else
    // Rebuilds the poll's list from the "result" array (and its index, if it has one). Makes
    // no host call: it runs while the reply's share of the parse budget is held.
    void (*store)(CPaProtocol& protocol, const Json::Value& result);
};

// Runs one poll on the calling (`rxprocess`) thread. Never throws on any reply.
void RunDirectoryPoll(CPaProtocol& protocol, const DirectoryPoll& poll);
