#include "http/http_request.h"

#include <curl/curl.h>

#include <chrono>
#include <ctime>
#include <memory>

#include "http/connect_http.h"
#include "runtime/exchange_waker.h"
#include "http/http_event_handler.h"
#include "http/resolved_host.h"
#include "runtime/transfer_engine.h"
#include "runtime/transfer_library.h"

namespace {

constexpr uint32_t kBoundSeconds = 8;
constexpr auto kWaitStep = std::chrono::milliseconds(1000);
constexpr char kConnectFailedMarker[] = "connect failed, error code:";
// Only the stop-mic request is a DELETE; a server address that merely holds the letters
// "stop" must not turn the login and the polls into DELETE requests.
constexpr char kStopMicPath[] = "/manual/api/pa/stop_mic";
constexpr char kStartMicPath[] = "/manual/api/pa/start_mic";

template <size_t N>
bool EndsWith(const std::string& url, const char (&path)[N]) {
    const size_t length = N - 1;
    return url.size() >= length && url.compare(url.size() - length, length, path) == 0;
}

bool IsStopMicUrl(const std::string& url) {
    return EndsWith(url, kStopMicPath);
}

// A microphone is switched on or off by these: the server must never get one twice.
bool IsMicUrl(const std::string& url) {
    return IsStopMicUrl(url) || EndsWith(url, kStartMicPath);
}

uint32_t Now() {
    return static_cast<uint32_t>(std::time(nullptr));
}

bool Stopped(const std::atomic<uint8_t>* stop) {
    return stop != nullptr && stop->load() != 0;
}

// Lets the thread's waker (if it has one) end the waits on `transfer` while it lives.
class WatchedByThreadWaker {
  public:
    explicit WatchedByThreadWaker(Transfer& transfer) : waker_(ThreadExchangeWaker()) {
        if (waker_ != nullptr) waker_->Watch(&transfer.changed);
    }
    ~WatchedByThreadWaker() {
        if (waker_ != nullptr) waker_->Watch(nullptr);
    }
    WatchedByThreadWaker(const WatchedByThreadWaker&) = delete;
    WatchedByThreadWaker& operator=(const WatchedByThreadWaker&) = delete;

  private:
    ExchangeWaker* waker_;
};

// The result for the reply text as it stands: none yet, a connect failure, or a reply.
int Outcome(const std::string& reply) {
    if (reply.empty()) return kHttpNoReply;
    return reply.find(kConnectFailedMarker) != std::string::npos ? kHttpConnectFailed : kHttpReply;
}

class DroppedUnlessHandled {
  public:
    DroppedUnlessHandled(const std::shared_ptr<Transfer>& transfer, bool submitted,
                         const bool& handled)
        : transfer_(transfer), submitted_(submitted), handled_(handled) {}
    ~DroppedUnlessHandled() {
        if (submitted_ && !handled_) DropTransfer(transfer_);
    }
    DroppedUnlessHandled(const DroppedUnlessHandled&) = delete;
    DroppedUnlessHandled& operator=(const DroppedUnlessHandled&) = delete;

  private:
    const std::shared_ptr<Transfer>& transfer_;
    bool submitted_;
    const bool& handled_;
};

int Exchange(const std::string& url, const std::string& headers, const std::string& body,
             std::string& reply, const std::atomic<uint8_t>* stop, const TlsSettings* tls,
             std::string& tlsFailure) {
    // A reply text on entry, or a stop already set, ends the exchange before anything is sent.
    if (!reply.empty() || Stopped(stop)) return Outcome(reply);
    InitialiseTransferLibrary();
    const auto transfer = std::make_shared<Transfer>();
    transfer->connection.neverResent = IsMicUrl(url);
    // What the set-up returns is not looked at beyond this: without a transfer nothing ever
    // writes the reply text, and the exchange ends by the bound.
    const bool built = IsStopMicUrl(url)
                           ? ConnectHttpDelete(transfer->connection, url, headers, body, tls)
                           : ConnectHttp(transfer->connection, url, headers, body, tls);
    uint32_t start = Now();
    const WatchedByThreadWaker watched(*transfer);
    // The look-up of a named host counts within the bound, and the stop ends it too.
    const auto givenUp = [&] { return Stopped(stop) || Now() - start >= kBoundSeconds; };
    if (built &&
        !ResolveHostForTransfer(transfer->connection, transfer->changed, givenUp, reply)) {
        return Outcome(reply);
    }
    // The engine of the URL's server, which the object's Init asked for; an exchange never
    // starts one.
    const bool submitted = built && SubmitTransfer(transfer, url);
    bool handled = false;  // the finished transfer's outcome has gone into `reply`
    // However the wait ends, the engine takes an unfinished handle off; this thread never
    // touches a handle that it handed over.
    const DroppedUnlessHandled drop(transfer, submitted, handled);

    // A transfer that waited for one of the kept connections counts its bound from when it
    // got one; until then the wait itself has the same bound.
    bool startSeen = false;
    int result = kHttpNoReply;
    for (;;) {
        if (!reply.empty()) {
            result = Outcome(reply);
            break;
        }
        if (Stopped(stop)) break;
        // Taken before the looks below, so that a ring after them ends the sleep at once.
        const uint32_t seen = transfer->changed.Seen();
        if (!handled && transfer->done.load(std::memory_order_acquire)) {
            handled = true;
            const HttpConnection& connection = transfer->connection;
            const char* errorText = connection.https ? connection.errorBuffer : nullptr;
            HttpEventHandler(transfer->result, transfer->osErrno,
                             transfer->connection.receivedBody, reply, errorText);
            if (IsTlsFailure(transfer->result, errorText)) {
                tlsFailure = TlsFailureReason(transfer->result, connection.errorBuffer);
            }
        } else if (!Stopped(stop)) {
            transfer->changed.SleepWhile(seen, kWaitStep);
        }
        if (!startSeen && transfer->startedLate.load()) {
            startSeen = true;
            start = Now();
        }
        // Unsigned, so a clock set back ends the exchange too.
        if (Now() - start >= kBoundSeconds) break;
    }
    return result;
}

}  // namespace

int HttpRequest(const std::string& url, const std::string& headers, const std::string& body,
                std::string& reply, const std::atomic<uint8_t>* stop, const TlsSettings* tls,
                std::string* tlsFailure) {
    std::string unused;
    std::string& failure = tlsFailure != nullptr ? *tlsFailure : unused;
    try {
        failure.clear();
        return Exchange(url, headers, body, reply, stop, tls, failure);
    } catch (...) {
        return kHttpNoReply;
    }
}
