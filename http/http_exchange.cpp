#include "http/http_exchange.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "http/build_transfer.h"
#include "http/exchange_calendar.h"
#include "http/http_connection.h"
#include "http/resolved_host.h"
#include "http/transfer_outcome.h"
#include "runtime/exchange_waker.h"
#include "runtime/stop_flag.h"
#include "runtime/transfer_engine.h"
#include "runtime/transfer_library.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr uint32_t kBoundSeconds = 8;
// Where nobody rings the exchange on a stop (a thread without an ExchangeWaker), it looks at
// its stop flag this often.
constexpr auto kWaitStep = std::chrono::milliseconds(1000);

// An outcome that ends the wait: a reply without a body does not (see RunHttpExchange).
bool Ends(const HttpExchangeResult& result) {
    return result.outcome != HttpOutcome::kNoReply &&
           !(result.outcome == HttpOutcome::kReply && result.body.empty());
}

// How long the exchange sleeps before it looks again. The engine rings it when the transfer
// ends, and the thread's waker when its stop flag is set, so a thread that has a waker sleeps
// to the steady bound itself: a thousand RTU threads in exchanges that a silent server leaves
// unanswered then wake once for the bound, not once a second. Asleep that long, it does not see
// a calendar set forward before the bound; the calendar still judges the reply that wakes it.
std::chrono::milliseconds SleepBeforeNextLook(bool rungOnStop, SteadyClock::time_point boundAt) {
    if (!rungOnStop) return kWaitStep;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(boundAt - SteadyClock::now());
    return std::clamp<std::chrono::milliseconds>(left, std::chrono::milliseconds(1),
                                                 std::chrono::seconds(kBoundSeconds));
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
    bool Watches() const { return waker_ != nullptr; }
    WatchedByThreadWaker(const WatchedByThreadWaker&) = delete;
    WatchedByThreadWaker& operator=(const WatchedByThreadWaker&) = delete;

  private:
    ExchangeWaker* waker_;
};

// A transfer with the connection it carries; the engine sees the connection's handle.
struct HttpTransfer : Transfer {
    HttpTransfer() : Transfer(connection) {}
    HttpConnection connection;
};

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

// Where the exchange stands against its bound. The steady clock bounds every wait; the
// calendar, in whole seconds as the exchange has always counted them, may end it sooner, and
// says whether an answer came late. Only a calendar that has moved 8 or more seconds on from
// the start counts: one set back never ends an exchange, nor makes its reply late.
class ExchangeBound {
  public:
    ExchangeBound()
        : startSecond_(ExchangeCalendarNow()),
          boundAt_(SteadyClock::now() + std::chrono::seconds(kBoundSeconds)) {}

    bool Passed() const {
        return SteadyClock::now() >= boundAt_ ||
               ExchangeCalendarNow() - startSecond_ >= int64_t{kBoundSeconds};
    }
    SteadyClock::time_point SteadyBound() const { return boundAt_; }

    // A transfer that waited for one of the kept connections counts its bound from when it
    // got one, which the engine stamps; until then the wait itself has the same bound.
    void MoveToLateStart(const Transfer& transfer) {
        if (moved_) return;
        const uint32_t startedAt = transfer.startedLateAt.load(std::memory_order_acquire);
        if (startedAt == 0) return;
        moved_ = true;
        startSecond_ = static_cast<int64_t>(startedAt);
        boundAt_ =
            SteadyClock::time_point(SteadyClock::duration(transfer.startedLateSteady.load())) +
            std::chrono::seconds(kBoundSeconds);
    }

  private:
    int64_t startSecond_;
    SteadyClock::time_point boundAt_;
    bool moved_ = false;
};

}  // namespace

HttpExchangeResult RunHttpExchange(const HttpExchangeRequest& request,
                                   const std::atomic<uint8_t>* stop) try {
    HttpExchangeResult result;
    // A stop already set ends the exchange before anything is sent.
    if (Stopped(stop)) return result;
    InitialiseTransferLibrary();
    const auto httpTransfer = std::make_shared<HttpTransfer>();
    HttpConnection& connection = httpTransfer->connection;
    const std::shared_ptr<Transfer> transfer = httpTransfer;
    // What the set-up returns is not looked at beyond this: without a transfer nothing ever
    // comes back, and the exchange ends by the bound.
    const bool built = BuildTransfer(request, connection);
    ExchangeBound bound;
    const WatchedByThreadWaker watched(*transfer);
    // The look-up of a named host counts within the bound, and the stop ends it too.
    const auto givenUp = [&] { return Stopped(stop) || bound.Passed(); };
    if (built && !ResolveHostForTransfer(connection, transfer->changed, givenUp, result)) {
        return result;
    }
    // The engine, which the object's Init asked for; an exchange never starts it.
    const bool submitted = built && SubmitTransfer(transfer);
    bool handled = false;  // the finished transfer's outcome has gone into `result`
    // However the wait ends, the engine takes an unfinished handle off; this thread never
    // touches a handle that it handed over.
    const DroppedUnlessHandled drop(transfer, submitted, handled);

    for (;;) {
        // Taken before the looks below, so that a ring after them ends the sleep at once.
        const uint32_t seen = transfer->changed.Seen();
        if (Stopped(stop)) break;
        // A transfer that has finished is taken before the bound is judged: the answer that
        // woke this thread is never thrown away because the bound ran out, or the calendar
        // was set, while it slept.
        if (!handled && transfer->done.load(std::memory_order_acquire)) {
            handled = true;
            result = ClassifyTransfer(transfer->result, transfer->osErrno, connection.receivedBody,
                                      connection.https ? connection.errorBuffer : nullptr);
        }
        bound.MoveToLateStart(*transfer);
        const bool boundPassed = bound.Passed();
        if (Ends(result)) {
            // What came in the turn that ran the bound out is handed over as late.
            result.late = boundPassed;
            return result;
        }
        if (boundPassed) break;
        transfer->changed.SleepWhile(seen,
                                     SleepBeforeNextLook(watched.Watches(), bound.SteadyBound()));
    }
    if (result.outcome == HttpOutcome::kReply) result.outcome = HttpOutcome::kNoReply;
    return result;
} catch (...) {
    return HttpExchangeResult();
}
