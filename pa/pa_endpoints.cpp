#include "pa/pa_endpoints.h"

#include <utility>

const PaEndpoint kRegAppIdEndpoint = {"/auth/regappid", HttpMethod::kPost, false, false};
const PaEndpoint kGetTokenEndpoint = {"/auth/gettoken", HttpMethod::kPost, false, false};
const PaEndpoint kCallStationsEndpoint = {"/manual/api/pa/call_stations", HttpMethod::kGet, true,
                                          false};
const PaEndpoint kSubsystemsEndpoint = {"/manual/api/pa/subsystems", HttpMethod::kGet, true, false};
const PaEndpoint kZonesEndpoint = {"/manual/api/pa/zones", HttpMethod::kGet, true, false};
const PaEndpoint kStartMicEndpoint = {"/manual/api/pa/start_mic", HttpMethod::kPost, true, true};
const PaEndpoint kStopMicEndpoint = {"/manual/api/pa/stop_mic", HttpMethod::kDelete, true, true};

namespace {

// An endpoint left out here is unknown to EndpointOfUrl, and RequestForUrl then picks its method
// from the body alone. No path ends with another, so the order is free.
const PaEndpoint* const kEndpoints[] = {
    &kRegAppIdEndpoint, &kGetTokenEndpoint, &kCallStationsEndpoint, &kSubsystemsEndpoint,
    &kZonesEndpoint,    &kStartMicEndpoint, &kStopMicEndpoint,
};

bool EndsWith(const std::string& url, const std::string& path) {
    // The size test comes first: for a URL shorter than the path the subtraction would wrap around
    // and compare would throw.
    return url.size() >= path.size() &&
           url.compare(url.size() - path.size(), path.size(), path) == 0;
}

}  // namespace

const PaEndpoint* EndpointOfUrl(const std::string& url) {
    for (const PaEndpoint* endpoint : kEndpoints) {
        if (EndsWith(url, endpoint->path)) return endpoint;
    }
    return nullptr;
}

HttpExchangeRequest EndpointRequest(const PaEndpoint& endpoint, std::string url,
                                    std::string headers, std::string body, const TlsSettings* tls) {
    HttpExchangeRequest request;
    request.method = endpoint.method;
    request.url = std::move(url);
    request.headerLines = std::move(headers);
    request.body = std::move(body);
    request.mayResend = !endpoint.switchesMicrophone;
    request.aheadOfOthers = endpoint.switchesMicrophone;
    request.tls = tls;
    return request;
}
