#pragma once
// The certificate authorities HTTPS exchanges trust, parsed once and shared. OpenSSL would
// otherwise parse the whole PEM text again for every handshake, a system's whole bundle of
// authorities on each exchange of each RTU.

#include <cstddef>
#include <memory>
#include <string>

struct x509_store_st;  // OpenSSL's X509_STORE

class TrustStore {
  public:
    // The store of every certificate in `pem`, shared with whoever asked for the same text
    // before while that store is still in use. Null when the text holds no certificate that
    // parses. Thread-safe; never throws.
    static std::shared_ptr<const TrustStore> ForPem(const std::shared_ptr<const std::string>& pem);

    ~TrustStore();
    TrustStore(const TrustStore&) = delete;
    TrustStore& operator=(const TrustStore&) = delete;

    // For one handshake's SSL_CTX, which takes a reference of its own. OpenSSL's store is
    // safe for use by many handshakes at once.
    x509_store_st* Handle() const { return store_; }
    size_t CertificateCount() const { return count_; }

  private:
    TrustStore(x509_store_st* store, size_t count, std::shared_ptr<const std::string> pem);

    x509_store_st* store_;
    size_t count_;
    std::shared_ptr<const std::string> pem_;  // keeps the cache's key alive with the store
};
