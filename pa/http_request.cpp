#include "pa/http_request.h"

#include <atomic>
#include <utility>

#include "pa/http_event_handler.h"
#include "pa/http_request_testing.h"
#include "pa/pa_endpoints.h"
#include "runtime/stop_flag.h"

namespace {

// Must stay a part of the text that ConnectFailureText formats, or a failed connection would be
// reported as kHttpReply.
constexpr char kConnectFailedMarker[] = "connect failed, error code:";

std::atomic<HttpRequestStandIn> standInInUse{nullptr};

HttpExchangeRequest RequestForUrl(const std::string& url, const std::string& headers,
                                  const std::string& body, const TlsSettings* tls) {
    const PaEndpoint* endpoint = EndpointOfUrl(url);
    HttpExchangeRequest request;
    if (endpoint != nullptr) {
        request = EndpointRequest(*endpoint, url, headers, body, tls);
    } else {
        request.url = url;
        request.headerLines = headers;
        request.body = body;
        request.tls = tls;
    }
    // Except for DELETE, the body overrules the method in the endpoint table: a kStartMicEndpoint
    // URL with an empty body goes out as GET.
    if (endpoint == nullptr || endpoint->method != HttpMethod::kDelete) {
        request.method = body.empty() ? HttpMethod::kGet : HttpMethod::kPost;
    }
    return request;
}

}  // namespace

void ReplaceHttpRequestForTesting(HttpRequestStandIn standIn) {
    standInInUse.store(standIn, std::memory_order_release);
}

int ReplyTextResult(const std::string& reply) {
    if (reply.empty()) return kHttpNoReply;
    return reply.find(kConnectFailedMarker) != std::string::npos ? kHttpConnectFailed : kHttpReply;
}

int HttpRequest(const HttpExchangeRequest& request, std::string& reply,
                const std::atomic<uint8_t>* stop, std::string* tlsFailure) {
    const HttpRequestStandIn standIn = standInInUse.load(std::memory_order_acquire);
    if (standIn != nullptr) return standIn(request, reply, stop, tlsFailure);
    std::string unused;
    std::string& failure = tlsFailure != nullptr ? *tlsFailure : unused;
    try {
        failure.clear();
        if (!reply.empty() || Stopped(stop)) return ReplyTextResult(reply);
        HttpExchangeResult result = RunHttpExchange(request, stop);
        if (result.outcome == HttpOutcome::kTlsFailed) failure = result.tlsReason;
        const bool late = result.late;
        HttpEventHandler(std::move(result), reply);
        // A reply text that came only as the bound ran out is handed over, but as no reply:
        // the caller reports the link as down and still reads the text.
        return late ? kHttpNoReply : ReplyTextResult(reply);
    } catch (...) {
        return kHttpNoReply;
    }
}

int HttpRequest(const std::string& url, const std::string& headers, const std::string& body,
                std::string& reply, const std::atomic<uint8_t>* stop, const TlsSettings* tls,
                std::string* tlsFailure) {
    try {
        return HttpRequest(RequestForUrl(url, headers, body, tls), reply, stop, tlsFailure);
    } catch (...) {
        return kHttpNoReply;
    }
}
