#include "http/http_event_handler.h"

#include <cstdio>
#include <limits>

namespace {

constexpr size_t kConnectFailureBufferSize = 64;

bool ConnectionNotMade(CURLcode result) {
    return result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_HOST ||
           result == CURLE_COULDNT_RESOLVE_PROXY;
}

}  // namespace

std::string ConnectFailureText(uint32_t status) {
    char text[kConnectFailureBufferSize] = {};
    std::snprintf(text, sizeof text, "{\"connect failed, error code: %u\":%u}", status, status);
    return text;
}

void HttpEventHandler(CURLcode result, long osErrno, std::string& body, std::string& reply) {
    if (ConnectionNotMade(result)) {
        // A status of 0 means "connected", so a failure without a system number takes the
        // largest one instead.
        const uint32_t status =
            osErrno != 0 ? static_cast<uint32_t>(osErrno) : std::numeric_limits<uint32_t>::max();
        reply = ConnectFailureText(status);
        return;
    }
    if (result == CURLE_OK) reply = std::move(body);
}
