/*
 * Cuts a URL into authority and target by plain text search, gathering the pieces in a local that
 * reaches the caller only once the host proves non-empty.
 */
#include "http/http_url.h"

#include <strings.h>

#include <cstring>

bool SplitHttpUrl(const std::string& url, HttpUrlParts& result, UrlScheme scheme) {
    result = HttpUrlParts();
    const char* const prefix = scheme == UrlScheme::kHttps ? "https://" : "http://";
    const size_t prefixLength = std::strlen(prefix);
    if (url.size() < prefixLength || strncasecmp(url.c_str(), prefix, prefixLength) != 0) {
        return false;
    }
    const size_t authorityBegin = prefixLength;
    size_t authorityEnd = url.find_first_of("/?#", authorityBegin);
    if (authorityEnd == std::string::npos) authorityEnd = url.size();
    const std::string authority = url.substr(authorityBegin, authorityEnd - authorityBegin);
    HttpUrlParts parts;

    // A host never holds an '@', so the last one ends the user information.
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        parts.hasUserInfo = true;
        parts.userInfo = authority.substr(0, at);
        parts.hostPort = authority.substr(at + 1);
    } else {
        parts.hostPort = authority;
    }
    if (parts.hostPort.empty()) return false;

    const size_t fragment = url.find('#', authorityEnd);
    std::string target = url.substr(
        authorityEnd, fragment == std::string::npos ? std::string::npos : fragment - authorityEnd);
    if (target.empty() || target[0] != '/') target.insert(0, "/");
    parts.target = std::move(target);
    result = std::move(parts);
    return true;
}
