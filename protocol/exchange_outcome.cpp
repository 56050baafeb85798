#include "protocol/exchange_outcome.h"

#include <cstdint>

#include "http/http_request.h"
#include "protocol/pa_protocol.h"

bool ReportExchangeOutcome(CPaProtocol& protocol, int rtuNumber, int result) {
    const auto sinkRtuNumber = static_cast<uint16_t>(rtuNumber);
    if (result == kHttpReply) {
        protocol.ReportState(sinkRtuNumber, kReportLinkState, 1);
        return true;
    }
    protocol.ReportState(sinkRtuNumber, kReportLinkState, 0);
    protocol.needRegister = 1;
    protocol.needToken = 1;
    return false;
}
