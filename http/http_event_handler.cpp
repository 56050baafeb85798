#include "http/http_event_handler.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace {

constexpr size_t kConnectFailureBufferSize = 64;

// A TLS link that could not be set up counts as a connection that was never made: no
// request has reached a server that proved who it is.
bool ConnectionNotMade(CURLcode result, const char* errorText) {
    return result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_HOST ||
           result == CURLE_COULDNT_RESOLVE_PROXY || IsTlsFailure(result, errorText);
}

// OpenSSL names every alert a peer can send with the word, as in "tlsv13 alert certificate
// required" or "sslv3 alert bad certificate".
bool TellsOfAnAlert(const char* errorText) {  // null for a plain transfer
    return errorText != nullptr && std::strstr(errorText, " alert ") != nullptr;
}

}  // namespace

bool IsTlsFailure(CURLcode result, const char* errorText) {
    switch (result) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED:
            return true;
        // With TLS 1.3 a server checks the client's certificate only after the client has
        // finished its part of the handshake. Its refusal then ends the next read with an
        // alert, or, when it closed the connection before the request went out, the write.
        case CURLE_RECV_ERROR:
            return TellsOfAnAlert(errorText);
        case CURLE_SEND_ERROR:
            return errorText != nullptr;
        default:
            return false;
    }
}

std::string TlsFailureReason(CURLcode result, const char* errorBuffer) {
    std::string reason = errorBuffer != nullptr ? errorBuffer : "";
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    if (reason.empty()) reason = curl_easy_strerror(result);
    return reason;
}

std::string ConnectFailureText(uint32_t status) {
    char text[kConnectFailureBufferSize] = {};
    std::snprintf(text, sizeof text, "{\"connect failed, error code: %u\":%u}", status, status);
    return text;
}

void HttpEventHandler(CURLcode result, long osErrno, std::string& body, std::string& reply,
                      const char* errorText) {
    if (ConnectionNotMade(result, errorText)) {
        // A status of 0 means "connected", so a failure without a system number takes the
        // largest one instead.
        const uint32_t status =
            osErrno != 0 ? static_cast<uint32_t>(osErrno) : std::numeric_limits<uint32_t>::max();
        reply = ConnectFailureText(status);
        return;
    }
    if (result == CURLE_OK) reply = std::move(body);
}
