#include "http/http_request.h"

// Placeholder until the exchange is built: every request goes unanswered at once.
int HttpRequest(const std::string&, const std::string&, const std::string&, std::string&,
                const std::atomic<uint8_t>*) {
    return kHttpNoReply;
}
