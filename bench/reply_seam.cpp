#include "bench/reply_seam.h"

#include <atomic>

#include "pa/http_request.h"
#include "pa/http_request_testing.h"

namespace {

std::atomic<const std::string*> seamReply{nullptr};

int PreparedReply(const HttpExchangeRequest& /*request*/, std::string& reply,
                  const std::atomic<uint8_t>* /*stop*/, std::string* /*tlsFailure*/) {
    const std::string* prepared = seamReply.load();
    if (prepared == nullptr) return kHttpNoReply;
    // A copy, as the real exchange gathers the body into the caller's text.
    reply = *prepared;
    return kHttpReply;
}

}  // namespace

void SetSeamReply(const std::string* reply) {
    seamReply.store(reply);
    ReplaceHttpRequestForTesting(&PreparedReply);
}
