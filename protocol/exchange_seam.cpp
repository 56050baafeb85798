/*
 * Keeps one process-wide pointer to the exchange table, which starts at the network's and can be
 * swapped at run time.
 */
#include "protocol/exchange_seam.h"

#include "pa/http_request.h"
#include "protocol/exchange_seam_testing.h"

namespace {

int NetworkExchange(const HttpExchangeRequest& request, std::string& reply,
                    const std::atomic<uint8_t>* stop, std::string* tlsFailure) {
    return HttpRequest(request, reply, stop, tlsFailure);
}

const ExchangeBackend kNetworkBackend = {&NetworkExchange};

std::atomic<const ExchangeBackend*> backendInUse{&kNetworkBackend};

}  // namespace

const ExchangeBackend& ExchangeBackendInUse() {
    // Acquire pairs with the release store, so the table's contents are visible too; the store
    // replaces null, so no check is needed.
    return *backendInUse.load(std::memory_order_acquire);
}

void UseExchangeBackendForTesting(const ExchangeBackend* backend) {
    backendInUse.store(backend != nullptr ? backend : &kNetworkBackend, std::memory_order_release);
}
