/*
 * Builds the header lines in one list, the computed ones first, then the caller's text cut into
 * pieces.
 */
#include "http/wire_header_lines.h"

#include "http/base64.h"

std::vector<std::string> WireHeaderLines(const HttpUrlParts& url, const std::string& extraHeaders,
                                         size_t bodyLength) {
    std::vector<std::string> lines;
    lines.push_back("Host: " + url.hostPort);
    lines.push_back("Content-Length: " + std::to_string(bodyLength));
    if (url.hasUserInfo) lines.push_back("Authorization: Basic " + Base64Encode(url.userInfo));

    size_t begin = 0;
    while (begin < extraHeaders.size()) {
        size_t end = extraHeaders.find("\r\n", begin);
        if (end == std::string::npos) end = extraHeaders.size();
        if (end > begin) lines.push_back(extraHeaders.substr(begin, end - begin));
        // For "A: 1\r\nB: 2", `begin` goes from 0 to 6, then to 12, past the size of 10, which
        // ends the loop.
        begin = end + 2;
    }
    return lines;
}
