#pragma once
// The procedure that the start-mic and stop-mic requests share, and the texts in which they
// differ.

#include <atomic>
#include <cstdint>
#include <string>

#include "protocol/server_call.h"

class CPaProtocol;

struct MicRequest {
    ServerCall call;
    const char* successFormat;  // level 1 with the RTU number when "success" is true
    const char* failureFormat;  // level 4 with the RTU number otherwise
    // Then, when the refusal came from the server itself, level 4 with the RTU number, its
    // "code" and "message": the line above says no more than that it was refused.
    const char* refusalFormat;
    const char* listLine;  // level 1 once "result" is an array
    bool listLineCounts;   // `listLine` takes the number of "result" elements
};

// Sends `body` on the calling (`txprocess`) thread. As soon as the exchange returns, and
// before any host call, it writes the flags a failed exchange leaves, sets `idle` back to 1,
// wakes the service loop, reads the reply and leaves in `resultByte` (and in the record of
// commands in flight) 1 when the server accepted the request, 0 otherwise; then it reports
// the link and logs. An exchange cut short by `txflag` makes no report and no log line and
// leaves `resultByte` at 0. Never throws on any reply.
void RunMicRequest(CPaProtocol& protocol, const MicRequest& request, const std::string& body,
                   std::atomic<uint8_t>& resultByte);
