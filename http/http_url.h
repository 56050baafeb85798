#pragma once
// The parts of a request URL that go onto the wire as written.

#include <string>

struct HttpUrlParts {
    std::string hostPort;      // host with its port, as written: the Host line
    std::string userInfo;      // text before the '@' of the authority, as written
    bool hasUserInfo = false;  // an empty user information still counts as given
    std::string target;        // path and query, "/" when the URL has no path; no fragment
};

enum class UrlScheme { kHttp, kHttps };

// Splits a URL of `scheme` ("http" or "https", in any case). Returns false for any other
// scheme, so a plain exchange refuses "https" and an HTTPS one refuses "http", and for a URL
// without a host. Checks nothing else: the transfer's own URL parser refuses what is malformed.
bool SplitHttpUrl(const std::string& url, HttpUrlParts& parts,  // `parts` stay empty on false
                  UrlScheme scheme = UrlScheme::kHttp);
