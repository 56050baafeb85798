#include "bench/reply_seam.h"

#include "http/http_request.h"

namespace {

const std::string* seamReply = nullptr;

}  // namespace

void SetSeamReply(const std::string* reply) {
    seamReply = reply;
}

int HttpRequest(const std::string& /*url*/, const std::string& /*headers*/,
                const std::string& /*body*/, std::string& reply,
                const std::atomic<uint8_t>* /*stop*/, const TlsSettings* /*tls*/,
                std::string* /*tlsFailure*/) {
    if (seamReply == nullptr) return kHttpNoReply;
    // A copy, as the real exchange gathers the body into the caller's text.
    reply = *seamReply;
    return kHttpReply;
}
