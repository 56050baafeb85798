/*
 * Keeps a queue of scripted outcomes and a list of recorded requests, which a replacement exchange
 * function drains and fills; ResetExchanges must run first, since it installs that function.
 */
#include "fuzz/scripted_exchange.h"

#include <deque>
#include <utility>

#include "fuzz/fuzz_check.h"
#include "pa/http_request_testing.h"

namespace {

struct Exchange {
    int result;
    std::string reply;
};

std::deque<Exchange>& Script() {
    static std::deque<Exchange> script;
    return script;
}

std::vector<SentRequest>& Sent() {
    static std::vector<SentRequest> sent;
    return sent;
}

int ScriptedExchange(const HttpExchangeRequest& request, std::string& reply,
                     const std::atomic<uint8_t>* /*stop*/, std::string* /*tlsFailure*/) {
    // Comes before front() below, which is undefined on an empty deque.
    FUZZ_CHECK(!Script().empty(), "a handler made an exchange that was not scripted");
    FUZZ_CHECK(reply.empty(), "callers pass an empty reply text");
    Sent().push_back({request.url, request.headerLines, request.body});
    // Moved out first, because pop_front destroys the element.
    Exchange next = std::move(Script().front());
    Script().pop_front();
    reply = std::move(next.reply);
    return next.result;
}

}  // namespace

void ScriptExchange(int result, std::string reply) {
    Script().push_back({result, std::move(reply)});
}

// Also true when nothing was scripted since the reset.
bool ScriptUsedUp() {
    return Script().empty();
}

std::vector<SentRequest> TakeSentRequests() {
    std::vector<SentRequest> taken;
    // Swapping leaves the shared list empty, so an immediate second call returns no requests.
    taken.swap(Sent());
    return taken;
}

void ResetExchanges() {
    ReplaceHttpRequestForTesting(&ScriptedExchange);
    Script().clear();
    Sent().clear();
}
