#include "protocol/tls_failure_log.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "protocol/pa_protocol.h"

namespace {
constexpr size_t kMostReasonsKept = 8;
}  // namespace

std::string NoteTlsFailure(CPaProtocol& protocol, const std::string& reason) {
    if (!protocol.transport.https) return std::string();
    std::lock_guard<std::mutex> lock(protocol.stateMutex);
    std::vector<std::string>& logged = protocol.tlsFailuresLogged;
    if (reason.empty()) {
        logged.clear();
        return std::string();
    }
    if (std::find(logged.begin(), logged.end(), reason) != logged.end()) return std::string();
    // A few reasons at most come from one server; the bound keeps a peer from growing the list
    // without end.
    if (logged.size() >= kMostReasonsKept) logged.erase(logged.begin());
    logged.push_back(reason);
    return reason;
}

void LogTlsFailure(CPaProtocol& protocol, const std::string& failure) {
    protocol.Log(4, "RTU[%d] TLS link to the PA server failed: %s", protocol.RtuNumber(),
                 failure.c_str());
}
