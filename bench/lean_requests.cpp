/*
 * Sets up libcurl handles for the directory requests of a poll. The constructor builds the URLs
 * and the header list once, and every handle given to `Prepare` shares that list; libcurl does not
 * copy it, so the `LeanRequests` object must outlive the transfers that use it. `ParseReply`
 * stands apart and spends the work of a parse without reporting its outcome.
 */
#include "bench/lean_requests.h"

#include <json/json.h>

#include <memory>

#include "pa/header_texts.h"

namespace {

constexpr const char* kDirectoryPaths[kLeanStepsPerPoll] = {
    "/manual/api/pa/call_stations", "/manual/api/pa/subsystems", "/manual/api/pa/zones"};

size_t Gather(char* data, size_t size, size_t count, void* replyPointer) {
    static_cast<std::string*>(replyPointer)->append(data, size * count);
    return size * count;
}

size_t Discard(char*, size_t size, size_t count, void*) {
    // The full size is returned although nothing is kept: libcurl takes a different count as a
    // write error and ends the transfer.
    return size * count;
}

}  // namespace

LeanRequests::LeanRequests(const std::string& baseUrl, const std::string& token) {
    for (const char* path : kDirectoryPaths) urls_.push_back(baseUrl + path);
    // The plug-in's lines, in its order: Host, Content-Length, its own texts, then the
    // empty values that switch off libcurl's own Accept, Expect and Content-Type.
    const std::string hostPort = baseUrl.substr(baseUrl.find("://") + 3);
    std::vector<std::string> lines = {"Host: " + hostPort, "Content-Length: 0"};
    const std::string extra = TokenHeaders(token);
    // Cuts the text into lines without their CRLF, since libcurl adds its own. The loop counts on
    // a CRLF after every line, the last one included.
    for (size_t begin = 0; begin < extra.size();) {
        const size_t end = extra.find("\r\n", begin);
        lines.push_back(extra.substr(begin, end - begin));
        begin = end + 2;
    }
    for (const char* off : {"Accept:", "Expect:", "Content-Type:"}) lines.emplace_back(off);
    for (const std::string& line : lines) headers_ = curl_slist_append(headers_, line.c_str());
}

LeanRequests::~LeanRequests() {
    curl_slist_free_all(headers_);
}

void LeanRequests::Prepare(CURL* easy, bool fresh, std::string* reply) const {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    // The body is handed on as it arrived, even when the server marks it as compressed.
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_);
    // `Gather` writes through the pointer set on the next line, so it is chosen only when there is
    // a string to write to.
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, reply != nullptr ? &Gather : &Discard);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, reply);
    if (fresh) {
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    }
}

void ParseReply(const std::string& reply) {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    reader->parse(reply.data(), reply.data() + reply.size(), &root, nullptr);
}
