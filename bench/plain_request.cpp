/*
 * Performs one blocking HTTP exchange on an easy handle and collects the reply body in a string.
 * PlainRequest and PlainClient share the same path through Perform and differ in how long the
 * handle lives: one call, or the life of the client.
 */
#include "bench/plain_request.h"

#include <memory>

namespace {

struct ListCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// libcurl may deliver a body in several pieces, so each is appended behind what `reply` already
// holds. Returning any other count would make libcurl abort the transfer.
size_t Gather(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Splits at each "\r\n": "A: 1\r\nB: 2\r\n" gives two entries. A last line without the ending is
// taken too, and an empty text gives a null list, which means no extra headers.
curl_slist* HeaderList(const std::string& headerText) {
    curl_slist* list = nullptr;
    size_t begin = 0;
    while (begin < headerText.size()) {
        size_t end = headerText.find("\r\n", begin);
        if (end == std::string::npos) end = headerText.size();
        list = curl_slist_append(list, headerText.substr(begin, end - begin).c_str());
        begin = end + 2;
    }
    return list;
}

bool Perform(CURL* handle, const std::string& method, const std::string& url,
             const std::string& headerText, const std::string& body, std::string& reply) {
    if (handle == nullptr) return false;
    std::unique_ptr<curl_slist, ListCleanup> headers(HeaderList(headerText));
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Proxy variables in the environment must not send loopback traffic elsewhere.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    // The body options below turn the request into a POST; this replaces only the verb that is
    // sent.
    if (method == "DELETE") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "DELETE");
    if (method != "GET") {
        // The explicit size lets a body be empty or contain zero bytes. libcurl does not copy the
        // body, so it must stay alive until the transfer ends.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    }
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Gather);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply);
    // Any complete reply counts, a 404 or 500 included, since libcurl is not told to fail on HTTP
    // errors.
    const bool arrived = curl_easy_perform(handle) == CURLE_OK;
    // The header list goes now: the handle must not keep pointing at it.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    return arrived;
}

}  // namespace

bool PlainRequest(const std::string& method, const std::string& url, const std::string& headerText,
                  const std::string& body, std::string& reply) {
    PlainClient client;
    return client.Request(method, url, headerText, body, reply);
}

PlainClient::PlainClient() : easy_(curl_easy_init()) {}

PlainClient::~PlainClient() {
    curl_easy_cleanup(easy_);
}

bool PlainClient::Request(const std::string& method, const std::string& url,
                          const std::string& headerText, const std::string& body,
                          std::string& reply) {
    // A reset keeps the live connection; only the options of the request before go.
    if (easy_ != nullptr) curl_easy_reset(easy_);
    return Perform(easy_, method, url, headerText, body, reply);
}
