/*
 * Makes a single GET with libcurl and works out afterwards how far it got. ProbeTransport first
 * rejects addresses that cannot form a URL, then lets Configure set up the handle and runs the
 * transfer. The result code, the peer address, the recorded times and the HTTP status are then
 * read in the order of the steps, and the first failed step ends the list of lines. During a TLS
 * handshake, OpenSSL callbacks set a flag in ProbeTransport when the server asks for a client
 * certificate that is not configured.
 */
#include "tools/fephost/transport_probe.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <cstring>
#include <memory>

#include "tools/fephost/terminal_text.h"

namespace {

constexpr long kStepBoundMs = 8000;  // the plug-in's exchange bound
constexpr char kProbePath[] = "/manual/api/pa/call_stations";

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The reply is not needed beyond its status; a bound keeps a huge one from costing memory.
size_t DropBody(char* /*data*/, size_t size, size_t count, void* /*user*/) {
    // Any other number would make curl abort the transfer with a write error.
    return size * count;
}

// The host and port of `url`, the port filled in from the scheme when the URL names none.
bool HostAndPort(const std::string& url, std::string& host, std::string& port) {
    // For https, "pa:8443" gives host "pa" and port "8443", while "pa" alone gives port "443". The
    // texts that curl_url_get hands out belong to the caller, hence the curl_free calls.
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    char* hostText = nullptr;
    char* portText = nullptr;
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(parsed.get(), CURLUPART_HOST, &hostText, 0) != CURLUE_OK)
        return false;
    host = hostText;
    curl_free(hostText);
    if (curl_url_get(parsed.get(), CURLUPART_PORT, &portText, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        port = portText;
        curl_free(portText);
    }
    return true;
}

// Returns a copy, since the text curl points to belongs to the handle.
std::string InfoText(CURL* handle, CURLINFO info) {
    char* text = nullptr;
    if (curl_easy_getinfo(handle, info, &text) != CURLE_OK || text == nullptr) return "";
    return text;
}

// Stays 0 when curl has no value, which the caller reads as "no system error" or "no reply".
long InfoLong(CURL* handle, CURLINFO info) {
    long value = 0;
    curl_easy_getinfo(handle, info, &value);
    return value;
}

// Microseconds from the start of the transfer; 0 means that the step was not completed.
curl_off_t InfoTime(CURL* handle, CURLINFO info) {
    curl_off_t value = 0;
    curl_easy_getinfo(handle, info, &value);
    return value;
}

// "Subject", "Issuer" and "Expire date" of the server's own certificate, the first of the chain.
std::string CertificateText(CURL* handle) {
    // The chain belongs to the handle and must not be freed here. It is filled because Configure
    // sets CURLOPT_CERTINFO.
    curl_certinfo* chain = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CERTINFO, &chain) != CURLE_OK || chain == nullptr ||
        chain->num_of_certs < 1)
        return "";
    std::string subject, issuer, expires;
    for (curl_slist* field = chain->certinfo[0]; field != nullptr; field = field->next) {
        const std::string line = field->data;
        // Fields have the form "Name:value": from "Subject:CN = pa" the 8 characters of "Subject:"
        // are cut and "CN = pa" is kept. The colon in the prefix stops a longer field name from
        // matching.
        const auto take = [&line](const char* name, std::string& into) {
            const std::string prefix = std::string(name) + ":";
            if (line.compare(0, prefix.size(), prefix) == 0) into = line.substr(prefix.size());
        };
        take("Subject", subject);
        take("Issuer", issuer);
        take("Expire date", expires);
    }
    return "certificate \"" + EscapeControls(subject) + "\" issued by \"" + EscapeControls(issuer) +
           "\", valid until " + EscapeControls(expires);
}

// Decides between the tcp and the tls line: after a failed handshake the connect time may be 0,
// and a code not listed here would then be reported as a TCP failure.
bool IsTlsFailure(CURLcode code) {
    switch (code) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_USE_SSL_FAILED:
            return true;
        default:
            return false;
    }
}

constexpr char kNoClientCertificate[] =
    "the PA server requires a client certificate, and none is configured (Transport "
    "client_cert and client_key)";

// Where the handshake notes that the server asked for a client certificate.
int CertificateRequestIndex() {
    // Allocated once for the process, as OpenSSL's index numbers are; the value stored under it is
    // separate for each SSL_CTX.
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// OpenSSL asks this only when the server wants a certificate and none is set: it notes the
// request and goes on without one, as the plug-in would.
int NoteCertificateRequest(SSL* ssl, X509** /*certificate*/, EVP_PKEY** /*key*/) {
    auto* asked =
        static_cast<bool*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), CertificateRequestIndex()));
    if (asked != nullptr) *asked = true;
    // 0 tells OpenSSL that no certificate is supplied, and the handshake continues; a negative
    // value would suspend it.
    return 0;
}

// curl calls this before the handshake, with the SSL_CTX it is about to use. `asked` is the
// pointer set as CURLOPT_SSL_CTX_DATA and is stored in the context, because the certificate
// callback has no user argument.
CURLcode WatchCertificateRequests(CURL* /*handle*/, void* context, void* asked) {
    auto* tls = static_cast<SSL_CTX*>(context);
    SSL_CTX_set_ex_data(tls, CertificateRequestIndex(), asked);
    SSL_CTX_set_client_cert_cb(tls, NoteCertificateRequest);
    return CURLE_OK;
}

void Configure(CURL* handle, const ProbeSettings& settings, const std::string& url, char* error,
               bool* certificateAsked) {
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, settings.https ? "https" : "http");
    curl_easy_setopt(handle, CURLOPT_PROXY, "");  // as the plug-in: never through a proxy
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, kStepBoundMs);
    // Covers the whole transfer including the connection, so all steps together share the 8000 ms.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, kStepBoundMs);
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, DropBody);
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(512 * 1024));
    if (!settings.https) return;
    // This is the lowest version accepted, not the only one; TLS 1.3 can still be negotiated.
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(handle, CURLOPT_CERTINFO, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, settings.verifyPeer ? 1L : 0L);
    // 2 demands that the certificate carries the host's name. With 0 here and for the peer, any
    // certificate passes.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, settings.verifyPeer ? 2L : 0L);
    if (!settings.caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, settings.caFile.c_str());
    // A certificate without its key, or the reverse, counts as none. The watcher is installed in
    // that case alone, so the flag stays false when a pair is configured.
    if (!settings.clientCert.empty() && !settings.clientKey.empty()) {
        curl_easy_setopt(handle, CURLOPT_SSLCERT, settings.clientCert.c_str());
        curl_easy_setopt(handle, CURLOPT_SSLKEY, settings.clientKey.c_str());
    } else {
        curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, WatchCertificateRequests);
        curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, certificateAsked);
    }
}

}  // namespace

TransportProbe ProbeTransport(const ProbeSettings& settings) {
    TransportProbe probe;
    std::vector<std::string>& lines = probe.lines;
    if (settings.serverAddress.empty()) {
        lines.push_back("resolve: FAILED LoginInfo server_urls is empty");
        return probe;
    }
    if (settings.serverAddress.find("://") != std::string::npos) {
        lines.push_back("resolve: FAILED LoginInfo server_urls \"" +
                        EscapeControls(settings.serverAddress) +
                        "\" holds a scheme: the plug-in puts one before it, so give host:port");
        return probe;
    }
    const std::string url =
        std::string(settings.https ? "https://" : "http://") + settings.serverAddress + kProbePath;
    std::string host;
    std::string port;
    if (!HostAndPort(url, host, port)) {
        lines.push_back("resolve: FAILED \"" + EscapeControls(settings.serverAddress) +
                        "\" is not host:port");
        return probe;
    }
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) {
        lines.push_back("resolve: FAILED the transfer library could not start");
        return probe;
    }
    char error[CURL_ERROR_SIZE] = {};
    bool certificateAsked = false;
    Configure(handle.get(), settings, url, error, &certificateAsked);
    const CURLcode code = curl_easy_perform(handle.get());
    // curl leaves the buffer empty when it has no details; the general text for the code then
    // stands in.
    const std::string reason = EscapeControls(error[0] != '\0' ? error : curl_easy_strerror(code));

    // Known once a connection was tried; a refused one may leave it empty.
    const std::string address = InfoText(handle.get(), CURLINFO_PRIMARY_IP);
    // No address normally means that the lookup did not finish, for instance when the time ran out
    // during it. CURLE_COULDNT_CONNECT is the exception: curl tries to connect after the name was
    // resolved, so the fault lies in the next step.
    const bool resolved =
        code != CURLE_COULDNT_RESOLVE_HOST && (!address.empty() || code == CURLE_COULDNT_CONNECT);
    if (!resolved) {
        lines.push_back("resolve: FAILED " + EscapeControls(host) + ": " + reason);
        return probe;
    }
    lines.push_back("resolve: ok " + EscapeControls(host) +
                    (address.empty() || address == host ? std::string() : " is " + address));

    const std::string peer = (address.empty() ? EscapeControls(host) : address) + " port " + port;
    // A failed handshake leaves no connect time behind, but it needed a connection.
    const bool tlsFailed = settings.https && IsTlsFailure(code);
    // The second condition catches transfers that ended before the connection stood under another
    // code, such as a timeout with the address already known.
    if (code == CURLE_COULDNT_CONNECT ||
        (!tlsFailed && InfoTime(handle.get(), CURLINFO_CONNECT_TIME_T) == 0)) {
        // The errno of the failed connect says more than curl's text, for example "Connection
        // refused"; without one, curl's reason is used.
        const long systemError = InfoLong(handle.get(), CURLINFO_OS_ERRNO);
        lines.push_back("tcp: FAILED " + peer + ": " +
                        (systemError != 0
                             ? std::string(std::strerror(static_cast<int>(systemError)))
                             : reason));
        return probe;
    }
    lines.push_back("tcp: ok connected to " + peer);

    // Set even when the exchange succeeds, since a server may ask for a certificate without
    // insisting on it.
    if (certificateAsked) probe.tlsHint = kNoClientCertificate;
    if (settings.https) {
        // With TLS 1.3 the server judges the client's certificate after the handshake, so its
        // refusal ends the exchange later, in words that do not name the certificate.
        if (certificateAsked && code != CURLE_OK) {
            lines.push_back(std::string("tls: FAILED ") + kNoClientCertificate + ": " + reason);
            return probe;
        }
        // The time catches handshakes that ended with a code IsTlsFailure does not list, such as a
        // timeout.
        if (tlsFailed || InfoTime(handle.get(), CURLINFO_APPCONNECT_TIME_T) == 0) {
            lines.push_back("tls: FAILED " + reason);
            return probe;
        }
        const std::string certificate = CertificateText(handle.get());
        lines.push_back(
            "tls: ok handshake done" + (certificate.empty() ? std::string() : ", " + certificate) +
            (settings.verifyPeer ? std::string(", verified against ") +
                                       (settings.caFile.empty() ? "the system's store" : "ca_file")
                                 : std::string(", NOT verified (verify_peer = 0)")));
    }

    // 0 means that no status line arrived. Once there is one, it decides the result, even if the
    // transfer broke off later.
    const long status = InfoLong(handle.get(), CURLINFO_RESPONSE_CODE);
    if (status == 0) {
        lines.push_back(std::string("http: FAILED no reply to GET ") + kProbePath + ": " + reason);
        return probe;
    }
    // Judges the HTTP status alone: a refusal inside a 200 reply is still "ok". A redirect such as
    // 302 is "FAILED", as curl is not told to follow it.
    lines.push_back(std::string("http: ") + (status >= 200 && status < 300 ? "ok" : "FAILED") +
                    " status " + std::to_string(status) + " to GET " + kProbePath +
                    " (sent without a token, to see that an HTTP server answers)");
    return probe;
}
