#include "http/resolved_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <memory>
#include <vector>

#include "http/name_lookup.h"
#include "http/transfer_outcome.h"

namespace {

struct CurlText {
    void operator()(char* text) const { curl_free(text); }
};
using OwnedCurlText = std::unique_ptr<char, CurlText>;

OwnedCurlText UrlPart(CURLU* url, CURLUPart part, unsigned flags) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return OwnedCurlText();
    return OwnedCurlText(text);
}

bool HasNonAsciiByte(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    return false;
}

// The host as libcurl connects to it: an international name in its ASCII form. False when the
// URL has no such host; libcurl then refuses the URL before any look-up.
bool HostOf(CURLU* url, std::string& host) {
    const OwnedCurlText written = UrlPart(url, CURLUPART_HOST, 0);
    if (written == nullptr) return false;
    host = written.get();
    if (!HasNonAsciiByte(host)) return true;
    const OwnedCurlText ascii = UrlPart(url, CURLUPART_HOST, CURLU_PUNYCODE);
    if (ascii == nullptr) return false;
    host = ascii.get();
    return true;
}

// The URL parser gives an IPv6 literal in brackets and an IPv4 one in dotted form.
bool IsAddressLiteral(const std::string& host) {
    in_addr address{};
    return (!host.empty() && host.front() == '[') ||
           inet_pton(AF_INET, host.c_str(), &address) == 1;
}

// "host:port:a,b,[v6]", the entry that makes libcurl use these addresses for the name.
std::string ResolveEntry(const std::string& host, const std::string& port,
                         const std::vector<std::string>& addresses) {
    std::string entry = host + ":" + port + ":";
    for (size_t i = 0; i < addresses.size(); ++i) {
        if (i > 0) entry += ',';
        const bool ipv6 = addresses[i].find(':') != std::string::npos;
        entry += ipv6 ? "[" + addresses[i] + "]" : addresses[i];
    }
    return entry;
}

// libcurl keeps the entry in the multi handle's name cache for good, one per name and port,
// replaced by the next transfer's own: no transfer ever connects by another's entry, since every
// transfer to a name brings its own. A name that ends in a dot is given with and without it, as
// libcurl may look either up.
bool HandOver(HttpConnection& connection, const std::string& host, const std::string& port,
              const std::vector<std::string>& addresses) {
    std::vector<std::string> names{host};
    if (host.size() > 1 && host.back() == '.') names.push_back(host.substr(0, host.size() - 1));
    for (const std::string& name : names) {
        curl_slist* extended =
            curl_slist_append(connection.resolveLines, ResolveEntry(name, port, addresses).c_str());
        if (extended == nullptr) return false;
        connection.resolveLines = extended;
    }
    return curl_easy_setopt(connection.easy, CURLOPT_RESOLVE, connection.resolveLines) == CURLE_OK;
}

bool Resolve(HttpConnection& connection, WakeWord& changed, const std::function<bool()>& givenUp,
             HttpExchangeResult& result) {
    std::string host;
    if (connection.url == nullptr || !HostOf(connection.url, host) || IsAddressLiteral(host)) {
        return true;
    }
    const OwnedCurlText port = UrlPart(connection.url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (port == nullptr) return true;
    const NameAnswer answer = AwaitNameAnswer(host, port.get(), changed, givenUp);
    switch (answer.kind) {
        case NameAnswer::Kind::kAddresses:
            return HandOver(connection, host, port.get(), answer.addresses);
        case NameAnswer::Kind::kNotFound: {
            // What libcurl's own failed look-up gives: no system error number, no TLS words.
            std::string noBody;
            result = ClassifyTransfer(CURLE_COULDNT_RESOLVE_HOST, 0, noBody, nullptr);
            return false;
        }
        case NameAnswer::Kind::kGivenUp:
            return false;
    }
    return false;
}

}  // namespace

bool ResolveHostForTransfer(HttpConnection& connection, WakeWord& changed,
                            const std::function<bool()>& givenUp, HttpExchangeResult& result) {
    try {
        return Resolve(connection, changed, givenUp, result);
    } catch (...) {
        return false;
    }
}
