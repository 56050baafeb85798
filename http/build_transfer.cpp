#include "http/build_transfer.h"

#include <curl/curl.h>

#include <string>

#include "http/connection_reuse_setting.h"
#include "http/http_url.h"
#include "http/tls_options.h"
#include "http/wire_header_lines.h"

namespace {

// Empty values switch off the headers libcurl would add on its own.
constexpr const char* kSuppressedLibraryHeaders[] = {"Accept:", "Expect:", "Content-Type:"};

bool AppendLine(curl_slist*& list, const char* line) {
    curl_slist* extended = curl_slist_append(list, line);
    if (extended == nullptr) return false;
    list = extended;
    return true;
}

// libcurl drops a header line that has nothing after its colon (that form switches a header
// off); the same line written with a semicolon goes out as "Name:", so a caller's line with an
// empty value still goes out. libcurl has no form for a value of blanks only (it reads such a
// line as one that switches the header off), so such a line is sent as "Name:" too, without
// the blanks.
std::string LibraryFormOf(const std::string& line) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return line;
    if (line.find_first_not_of(" \t", colon + 1) != std::string::npos) return line;
    if (line.find(';') != std::string::npos) return line;
    return line.substr(0, colon) + ";";
}

bool BuildHeaderList(HttpConnection& connection, const HttpUrlParts& url,
                     const std::string& headers, size_t bodyLength) {
    for (const std::string& line : WireHeaderLines(url, headers, bodyLength)) {
        if (!AppendLine(connection.headerLines, LibraryFormOf(line).c_str())) return false;
    }
    for (const char* line : kSuppressedLibraryHeaders) {
        if (!AppendLine(connection.headerLines, line)) return false;
    }
    return true;
}

// The user information goes out as our own Authorization line, so libcurl never sees it.
bool ParseForTransfer(HttpConnection& connection, const HttpUrlParts& url, bool https) {
    connection.url = curl_url();
    if (connection.url == nullptr) return false;
    const std::string withoutUserInfo =
        (https ? "https://" : "http://") + url.hostPort + url.target;
    return curl_url_set(connection.url, CURLUPART_URL, withoutUserInfo.c_str(), CURLU_PATH_AS_IS) ==
           CURLUE_OK;
}

bool SetMethodAndBody(CURL* easy, HttpMethod method, const std::string& body) {
    if (method == HttpMethod::kGet && body.empty()) {
        return curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    }
    if (method == HttpMethod::kGet &&
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "GET") != CURLE_OK) {
        return false;
    }
    if (method == HttpMethod::kDelete &&
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE") != CURLE_OK) {
        return false;
    }
    // The size first: the copy then takes exactly these bytes, zero bytes included.
    return curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                            static_cast<curl_off_t>(body.size())) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.data()) == CURLE_OK;
}

// Kept connections, when the module keeps them, for every request that may be sent again: a
// kept connection that the server closed is then tried once more on a fresh one by libcurl,
// which a request marked `neverResent` must never be.
bool SetConnectionReuse(HttpConnection& connection) {
    CURL* easy = connection.easy;
    if (!KeepsConnections()) {
        connection.connectionLimit = 0;
        // A fresh connection also spares libcurl its search of the connections open to the
        // server for one to reuse, which with a poll burst under way grows with the burst.
        return curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK;
    }
    connection.connectionLimit = MostConnections();
    const long ownConnection = connection.neverResent ? 1L : 0L;
    return curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, ownConnection) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, ownConnection) == CURLE_OK;
}

bool SetTransferOptions(HttpConnection& connection, bool https) {
    CURL* easy = connection.easy;
    return curl_easy_setopt(easy, CURLOPT_CURLU, connection.url) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, https ? "https" : "http") == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) == CURLE_OK &&
           // The plug-in shares the host's threads and signals.
           curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
           // libcurl looks up no name of ours (http/resolved_host.h); should it ever start one
           // of its own, taking the handle off does not wait for it.
           curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK &&
           // Names are looked up afresh for every exchange (http/resolved_host.h), and
           // whatever libcurl might look up itself is not kept either.
           curl_easy_setopt(easy, CURLOPT_DNS_CACHE_TIMEOUT, 0L) == CURLE_OK &&
           // An empty proxy also ignores proxy variables in the host's environment.
           curl_easy_setopt(easy, CURLOPT_PROXY, "") == CURLE_OK &&
           SetConnectionReuse(connection) &&
           curl_easy_setopt(easy, CURLOPT_HTTPHEADER, connection.headerLines) == CURLE_OK &&
           // A coding the request never asked for stays undone, chunked framing aside: the
           // body arrives as sent (and does not parse), so a few kilobytes on the wire cannot
           // become megabytes of reply.
           curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                            static_cast<curl_off_t>(kMaxReplyBodyBytes)) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &GatherReplyBody) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_WRITEDATA, &connection) == CURLE_OK;
}

}  // namespace

bool BuildTransfer(const HttpExchangeRequest& request, HttpConnection& connection) {
    try {
        const bool https = request.tls != nullptr;
        connection.neverResent = !request.mayResend;
        connection.aheadOfOthers = request.aheadOfOthers;
        HttpUrlParts parts;
        if (!SplitHttpUrl(request.url, parts, https ? UrlScheme::kHttps : UrlScheme::kHttp))
            return false;
        if (!ParseForTransfer(connection, parts, https)) return false;
        if (!BuildHeaderList(connection, parts, request.headerLines, request.body.size())) {
            return false;
        }
        connection.easy = curl_easy_init();
        if (connection.easy == nullptr || !SetTransferOptions(connection, https) ||
            !SetMethodAndBody(connection.easy, request.method, request.body)) {
            return false;
        }
        if (https) {
            connection.https = true;
            connection.tls = *request.tls;  // the transfer refers to these texts until it is freed
            if (!SetTlsOptions(connection.easy, connection.tls, connection.errorBuffer)) {
                return false;
            }
        }
        return true;
    } catch (...) {
        return false;
    }
}
