#include "protocol/server_exchange.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "pa/http_request.h"
#include "protocol/exchange_seam.h"
#include "protocol/pa_protocol.h"
#include "runtime/transfer_engine.h"

namespace {
constexpr size_t kMostReasonsKept = 8;
}  // namespace

int ExchangeWithServerQuietly(CPaProtocol& protocol, HttpExchangeRequest request,
                              std::string& reply, const std::atomic<uint8_t>* stop,
                              std::string& failureToLog, std::string* tlsReason) {
    failureToLog.clear();
    const TlsSettings* tls = protocol.transport.https ? &protocol.transport.tls : nullptr;
    request.tls = tls;
    std::string tlsFailure;
    const int result = ExchangeBackendInUse().exchange(request, reply, stop, &tlsFailure);
    if (tlsReason != nullptr) *tlsReason = tlsFailure;
    if (tls == nullptr) return result;
    std::lock_guard<std::mutex> lock(protocol.stateMutex);
    std::vector<std::string>& logged = protocol.tlsFailuresLogged;
    if (tlsFailure.empty()) {
        logged.clear();
    } else if (std::find(logged.begin(), logged.end(), tlsFailure) == logged.end()) {
        // A few reasons at most come from one server; the bound keeps a peer from growing
        // the list without end.
        if (logged.size() >= kMostReasonsKept) logged.erase(logged.begin());
        logged.push_back(tlsFailure);
        failureToLog = std::move(tlsFailure);
    }
    return result;
}

void LogTlsFailure(CPaProtocol& protocol, const std::string& failure) {
    protocol.Log(4, "RTU[%d] TLS link to the PA server failed: %s", protocol.RtuNumber(),
                 failure.c_str());
}

int ExchangeWithServer(CPaProtocol& protocol, const std::string& url, const std::string& headers,
                       const std::string& body, std::string& reply,
                       const std::atomic<uint8_t>* stop) {
    std::string failureToLog;
    const int result = ExchangeWithServerQuietly(protocol, RequestForUrl(url, headers, body), reply,
                                                 stop, failureToLog);
    if (!failureToLog.empty()) LogTlsFailure(protocol, failureToLog);
    return result;
}

// Once in the module's life, not once per RTU: the kept connections are one bound for every
// RTU of the server, so one line says all, where a line from each RTU waiting would be
// thousands; and a site that outgrows the bound outgrows it in every burst after, which must
// not fill the log either.
void LogConnectionShortage(CPaProtocol& protocol) {
    long limit = 0;
    long waitedSeconds = 0;
    if (!TakeConnectionShortage(limit, waitedSeconds)) return;
    protocol.Log(4,
                 "RTU[%d] polls waited %ld s for one of the %ld kept connections to the PA "
                 "server: the RTUs' polls do not fit; raise Transport max_connections",
                 protocol.RtuNumber(), waitedSeconds, limit);
}
