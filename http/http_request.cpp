#include "http/http_request.h"

#include <curl/curl.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "http/connect_http.h"
#include "http/exchange_wakeup.h"
#include "http/http_connection.h"
#include "http/http_event_handler.h"

namespace {

constexpr uint32_t kBoundSeconds = 8;
constexpr int kPollMilliseconds = 1000;
constexpr char kConnectFailedMarker[] = "connect failed, error code:";
// Only the stop-mic request is a DELETE; a server address that merely holds the letters
// "stop" must not turn the login and the polls into DELETE requests.
constexpr char kStopMicPath[] = "/manual/api/pa/stop_mic";

struct MultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;

void InitialiseLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsStopMicUrl(const std::string& url) {
    const size_t length = sizeof(kStopMicPath) - 1;
    return url.size() >= length && url.compare(url.size() - length, length, kStopMicPath) == 0;
}

uint32_t Now() {
    return static_cast<uint32_t>(std::time(nullptr));
}

// One turn: waits at most 1000 ms for the transfer, lets it run, and hands every finished
// transfer to the handler.
void Poll(CURLM* multi, HttpConnection& connection, std::string& reply) {
    if (curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr) != CURLM_OK) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMilliseconds));
    }
    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        long osErrno = 0;
        curl_easy_getinfo(message->easy_handle, CURLINFO_OS_ERRNO, &osErrno);
        HttpEventHandler(message->data.result, osErrno, connection.receivedBody, reply);
    }
}

int Exchange(const std::string& url, const std::string& headers, const std::string& body,
             std::string& reply, const std::atomic<uint8_t>* stop) {
    InitialiseLibraryOnce();
    MultiHandle multi(curl_multi_init());
    if (!multi) return kHttpNoReply;
    const ExchangeWakeup wakeup(stop, multi.get());
    HttpConnection connection;  // released before the multi handle
    // What the set-up returns is not looked at: without a transfer nothing ever writes the
    // reply text, and the exchange ends by the bound.
    if (IsStopMicUrl(url)) {
        ConnectHttpDelete(multi.get(), connection, url, headers, body);
    } else {
        ConnectHttp(multi.get(), connection, url, headers, body);
    }

    const uint32_t start = Now();
    for (;;) {
        if (!reply.empty()) {
            return reply.find(kConnectFailedMarker) != std::string::npos ? kHttpConnectFailed
                                                                         : kHttpReply;
        }
        if (stop != nullptr && stop->load() != 0) return kHttpNoReply;
        Poll(multi.get(), connection, reply);
        // Unsigned, so a clock set back ends the exchange too.
        if (Now() - start >= kBoundSeconds) return kHttpNoReply;
    }
}

}  // namespace

int HttpRequest(const std::string& url, const std::string& headers, const std::string& body,
                std::string& reply, const std::atomic<uint8_t>* stop) {
    try {
        return Exchange(url, headers, body, reply, stop);
    } catch (...) {
        return kHttpNoReply;
    }
}
