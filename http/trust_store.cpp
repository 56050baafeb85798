#include "http/trust_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>
#include <map>
#include <mutex>

namespace {

// Every certificate of `pem` in a new store; null when none parses.
X509_STORE* ParseStore(const std::string& pem, size_t& count) {
    count = 0;
    if (pem.size() > static_cast<size_t>(INT_MAX)) return nullptr;
    BIO* input = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509_STORE* store = X509_STORE_new();
    if (input != nullptr && store != nullptr) {
        while (X509* certificate = PEM_read_bio_X509(input, nullptr, nullptr, nullptr)) {
            if (X509_STORE_add_cert(store, certificate) == 1) ++count;
            X509_free(certificate);
        }
    }
    // The end of the text leaves a "no start line" error behind; it concerns nobody.
    ERR_clear_error();
    BIO_free(input);
    if (count == 0) {
        X509_STORE_free(store);
        return nullptr;
    }
    return store;
}

// The stores that ForPem hands out, as long as any RTU holds one.
struct StoreCache {
    std::mutex mutex;
    // By the address of the shared text, which every store keeps alive. Under `mutex`.
    std::map<const std::string*, std::weak_ptr<const TrustStore>> stores;
};

// Allocated once and never destroyed: a host thread may be inside Init while another one runs
// exit().
StoreCache& Cache() {
    static StoreCache* const cache = new StoreCache;
    return *cache;
}

}  // namespace

TrustStore::TrustStore(x509_store_st* store, size_t count, std::shared_ptr<const std::string> pem)
    : store_(store), count_(count), pem_(std::move(pem)) {}

TrustStore::~TrustStore() {
    X509_STORE_free(store_);
}

std::shared_ptr<const TrustStore> TrustStore::ForPem(
    const std::shared_ptr<const std::string>& pem) {
    if (!pem) return nullptr;
    try {
        StoreCache& shared = Cache();
        std::lock_guard<std::mutex> lock(shared.mutex);
        auto& cache = shared.stores;
        for (auto it = cache.begin(); it != cache.end();) {
            it = it->second.expired() ? cache.erase(it) : std::next(it);
        }
        if (auto found = cache.find(pem.get()); found != cache.end()) {
            if (auto store = found->second.lock()) return store;
        }
        size_t count = 0;
        X509_STORE* parsed = ParseStore(*pem, count);
        if (parsed == nullptr) return nullptr;
        std::shared_ptr<const TrustStore> store(new TrustStore(parsed, count, pem));
        cache[pem.get()] = store;
        return store;
    } catch (...) {
        return nullptr;
    }
}
