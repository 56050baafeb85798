#include "pa/http_event_handler.h"

#include <cstdio>
#include <limits>
#include <utility>

namespace {
constexpr size_t kConnectFailureBufferSize = 64;
}  // namespace

std::string ConnectFailureText(uint32_t status) {
    char text[kConnectFailureBufferSize] = {};
    std::snprintf(text, sizeof text, "{\"connect failed, error code: %u\":%u}", status, status);
    return text;
}

void HttpEventHandler(HttpExchangeResult result, std::string& reply) {
    switch (result.outcome) {
        case HttpOutcome::kConnectFailed:
        case HttpOutcome::kTlsFailed: {
            // A status of 0 means "connected", so a failure without a system number takes the
            // largest one instead. A TLS link that could not be set up counts as a connection
            // that was never made: no request has reached a server that proved who it is.
            const uint32_t status = result.systemError != 0
                                        ? static_cast<uint32_t>(result.systemError)
                                        : std::numeric_limits<uint32_t>::max();
            reply = ConnectFailureText(status);
            return;
        }
        case HttpOutcome::kReply:
            reply = std::move(result.body);
            return;
        case HttpOutcome::kNoReply:
            return;
    }
}
