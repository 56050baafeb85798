/*
 * Frees a transfer before the lists and URL it reads, and gathers its reply under a cap.
 */
#include "http/http_connection.h"

HttpConnection::~HttpConnection() {
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    curl_slist_free_all(headerLines);
    curl_slist_free_all(resolveLines);
    curl_url_cleanup(url);
}

size_t GatherReplyBody(char* data, size_t size, size_t count, void* user) {
    auto& connection = *static_cast<HttpConnection*>(user);
    const size_t length = size * count;
    // The subtraction cannot wrap, since the gathered size never passes the cap: with 524,000 of
    // 524,288 bytes held, 288 more fit and 289 do not.
    if (length > kMaxReplyBodyBytes - connection.receivedBody.size()) {
        connection.bodyTooLarge = true;
        std::string().swap(connection.receivedBody);
        return 0;
    }
    try {
        connection.receivedBody.append(data, length);
    } catch (...) {
        return 0;
    }
    return length;
}
