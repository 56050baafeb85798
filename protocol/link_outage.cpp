/*
 * Turns the result of each exchange with the PA server into at most one log line per change of
 * link state. NoteLinkOutcome first has TransportCause put a failure into words, then updates the
 * object's linkOutage under stateMutex and returns the line, empty when the state has not changed.
 * LogLinkOutcome writes that line as a separate step, so the host call happens after the mutex is
 * released.
 */
#include "protocol/link_outage.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "pa/http_request.h"
#include "protocol/pa_protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kErrorCodeMarker[] = "error code: ";

// The number in the connect-failure text; the largest 32-bit number when it holds none.
unsigned long ErrorCode(const std::string& replyText) {
    const std::size_t at = replyText.find(kErrorCodeMarker);
    if (at == std::string::npos) return std::numeric_limits<uint32_t>::max();
    // sizeof counts the terminating zero, hence the - 1: parsing starts right after the marker,
    // and "error code: 111" gives 111.
    return std::strtoul(replyText.c_str() + at + sizeof kErrorCodeMarker - 1, nullptr, 10);
}

// The host of "scheme://host:port", brackets of an IPv6 address removed.
std::string HostOf(const std::string& serverUrl) {
    const std::size_t scheme = serverUrl.find("://");
    std::string rest = scheme == std::string::npos ? serverUrl : serverUrl.substr(scheme + 3);
    if (!rest.empty() && rest[0] == '[') {
        const std::size_t close = rest.find(']');
        return rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    return rest.substr(0, rest.find_first_of(":/"));
}

bool IsAddress(const std::string& host) {
    // Sixteen bytes hold an IPv6 address, the larger of the two forms; the parsed bytes are not
    // used.
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 ||
           inet_pton(AF_INET6, host.c_str(), address) == 1;
}

}  // namespace

std::string TransportCause(int result, const std::string& replyText, const std::string& tlsReason,
                           const std::string& serverUrl) {
    // Tested first, so neither the TLS reason nor the reply text is looked at for this result.
    if (result == kHttpNoReply) {
        return "no reply within the 8-second bound, or the transfer broke off";
    }
    if (!tlsReason.empty()) return "TLS: " + tlsReason;
    const unsigned long code = ErrorCode(replyText);
    if (code == ECONNREFUSED) return "connection refused (error " + std::to_string(code) + ")";
    if (code != std::numeric_limits<uint32_t>::max()) {
        return std::string("the connection failed: ") + std::strerror(static_cast<int>(code)) +
               " (error " + std::to_string(code) + ")";
    }
    // Without a system error number: a name that was not found, as a rule.
    const std::string host = HostOf(serverUrl);
    if (!host.empty() && !IsAddress(host)) return "the name " + host + " could not be resolved";
    return "the connection could not be made";
}

// The caller must not hold stateMutex, which is locked here and is not recursive.
std::string NoteLinkOutcome(CPaProtocol& protocol, int result, const std::string& replyText,
                            const std::string& tlsReason) {
    const bool replied = result == kHttpReply;
    // Worked out before the lock: the lock is held only to copy in and out.
    const std::string cause =
        replied ? std::string() : TransportCause(result, replyText, tlsReason, protocol.serverUrl);
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(protocol.stateMutex);
    LinkOutage& outage = protocol.linkOutage;
    if (!replied) {
        // Updated on every failure, so the closing line names the latest cause, which may differ
        // from the one logged at the start.
        outage.lastCause = cause;
        if (outage.down) {
            // Stops at the maximum, since signed overflow would be undefined.
            if (outage.failures < std::numeric_limits<long>::max()) ++outage.failures;
            return "";
        }
        outage.down = true;
        outage.failures = 1;
        outage.since = now;
        return "link to the PA server down: " + cause + "; said once until it answers again";
    }
    if (!outage.down) return "";
    // Only the flag is cleared; the other fields are still needed for the line below, and the next
    // spell overwrites them. Failures at 0, 3 and 7 s with a reply at 9.9 s give "3 exchanges" and
    // "9 s", as the cast truncates.
    outage.down = false;
    const long seconds = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(now - outage.since).count());
    return "link to the PA server up again after " + std::to_string(outage.failures) +
           (outage.failures == 1 ? " exchange" : " exchanges") + " without a reply in " +
           std::to_string(seconds) + " s (the last: " + outage.lastCause + ")";
}

void LogLinkOutcome(CPaProtocol& protocol, const std::string& line) {
    if (line.empty()) return;
    protocol.Log(4, "RTU[%d] %s", protocol.RtuNumber(), line.c_str());
}
