#include "http/tls_options.h"

#include <openssl/ssl.h>

#include <cstring>

#include "http/tls_read_budget.h"

namespace {

// The blob refers to `text`, which the caller keeps alive for as long as the handle.
bool SetPemBlob(CURL* easy, CURLoption option, const std::string& text) {
    curl_blob blob{};
    blob.data = const_cast<char*>(text.data());
    blob.len = text.size();
    blob.flags = CURL_BLOB_NOCOPY;
    return curl_easy_setopt(easy, option, &blob) == CURLE_OK;
}

// libcurl's hook into the handshake context it made for one connection: the store parsed at
// Init in place of the empty one libcurl made (when `store` is given), and the bound on what
// one call reads.
CURLcode SetUpContext(CURL* /*easy*/, void* sslContext, void* store) {
    SSL_CTX* const context = static_cast<SSL_CTX*>(sslContext);
    if (store != nullptr) SSL_CTX_set1_cert_store(context, static_cast<X509_STORE*>(store));
    BoundTlsReadsPerTurn(context);
    return CURLE_OK;
}

// Both go straight into OpenSSL's handshake context, which only a libcurl built on OpenSSL
// hands over.
bool LibraryUsesOpenSsl() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info != nullptr && info->ssl_version != nullptr &&
           std::strncmp(info->ssl_version, "OpenSSL/", 8) == 0;
}

bool SetTrust(CURL* easy, const TlsSettings& tls) {
    const long verify = tls.verifyPeer ? 1L : 0L;
    // Without these two, OpenSSL would read the system's certificate file and directory for
    // each handshake, and trust them beside a configured authority; and libcurl keeps no
    // store of its own between transfers.
    if (curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, verify) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, tls.verifyPeer ? 2L : 0L) != CURLE_OK) {
        return false;
    }
    return !(tls.verifyPeer && tls.authorities) || LibraryUsesOpenSsl();
}

bool SetContextHook(CURL* easy, const TlsSettings& tls) {
    if (!LibraryUsesOpenSsl()) return true;
    void* const store = tls.verifyPeer && tls.authorities ? tls.authorities->Handle() : nullptr;
    return curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &SetUpContext) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, store) == CURLE_OK;
}

bool SetClientCertificate(CURL* easy, const TlsSettings& tls) {
    if (!tls.clientCertificate || !tls.clientKey) return true;
    return SetPemBlob(easy, CURLOPT_SSLCERT_BLOB, *tls.clientCertificate) &&
           curl_easy_setopt(easy, CURLOPT_SSLCERTTYPE, "PEM") == CURLE_OK &&
           SetPemBlob(easy, CURLOPT_SSLKEY_BLOB, *tls.clientKey) &&
           curl_easy_setopt(easy, CURLOPT_SSLKEYTYPE, "PEM") == CURLE_OK &&
           // An encrypted key then fails to load instead of asking for a pass phrase on the
           // host's terminal.
           curl_easy_setopt(easy, CURLOPT_KEYPASSWD, "") == CURLE_OK;
}

}  // namespace

bool SetTlsOptions(CURL* easy, const TlsSettings& tls, char* errorBuffer) {
    return curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2) == CURLE_OK &&
           SetTrust(easy, tls) && SetContextHook(easy, tls) && SetClientCertificate(easy, tls);
}
