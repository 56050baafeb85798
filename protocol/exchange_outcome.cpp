/*
 * Turns an exchange's result code into login flags and a link report, with kHttpReply as the one
 * code that counts as success.
 */
#include "protocol/exchange_outcome.h"

#include <cstdint>

#include "pa/http_request.h"
#include "protocol/pa_protocol.h"

bool NoteExchangeOutcome(CPaProtocol& protocol, int result) {
    // A reply leaves both flags alone; it does not clear a login already asked for.
    if (result == kHttpReply) return true;
    protocol.needRegister = 1;
    protocol.needToken = 1;
    return false;
}

void MarkServerReached(CPaProtocol& protocol) {
    protocol.serverReached = 1;
}

void ReportLinkState(CPaProtocol& protocol, int rtuNumber, int result) {
    protocol.ReportState(static_cast<uint16_t>(rtuNumber), kReportLinkState,
                         result == kHttpReply ? 1 : 0);
}

bool ReportExchangeOutcome(CPaProtocol& protocol, int rtuNumber, int result) {
    const bool replied = NoteExchangeOutcome(protocol, result);
    ReportLinkState(protocol, rtuNumber, result);
    return replied;
}
