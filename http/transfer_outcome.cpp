#include "http/transfer_outcome.h"

#include <cstring>
#include <utility>

namespace {

bool ConnectionNotMade(CURLcode result) {
    return result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_HOST ||
           result == CURLE_COULDNT_RESOLVE_PROXY;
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

HttpExchangeResult ClassifyTransfer(CURLcode result, long osErrno, std::string& body,
                                    const char* errorText) {
    HttpExchangeResult outcome;
    if (IsTlsFailure(result, errorText)) {
        outcome.outcome = HttpOutcome::kTlsFailed;
        outcome.systemError = osErrno;
        outcome.tlsReason = TlsFailureReason(result, errorText);
    } else if (ConnectionNotMade(result)) {
        outcome.outcome = HttpOutcome::kConnectFailed;
        outcome.systemError = osErrno;
    } else if (result == CURLE_OK) {
        outcome.outcome = HttpOutcome::kReply;
        outcome.body = std::move(body);
    }
    return outcome;
}
