#include "bench/multi_driver.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>

namespace {

constexpr int kEventsPerWait = 64;
constexpr long kLongestWaitMilliseconds = 100;

}  // namespace

MultiDriver::MultiDriver(long maxConnects, int watched) : watched_(watched) {
    multi_ = curl_multi_init();
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &MultiDriver::OnSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &MultiDriver::OnTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    if (maxConnects > 0) curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, maxConnects);
    if (watched_ >= 0) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = watched_;
        epoll_ctl(epollFd_, EPOLL_CTL_ADD, watched_, &event);
    }
}

MultiDriver::~MultiDriver() {
    // The multi handle goes first: closing its connections can still call OnSocket, which needs
    // the epoll descriptor open.
    curl_multi_cleanup(multi_);
    close(epollFd_);
}

void MultiDriver::Add(CURL* easy) {
    curl_multi_add_handle(multi_, easy);
}

void MultiDriver::Remove(CURL* easy) {
    curl_multi_remove_handle(multi_, easy);
}

bool MultiDriver::Turn(Clock::time_point until, const OnDone& onDone) {
    const Clock::time_point wake = timerSet_ ? std::min(until, timerDue_) : until;
    // Rounding up keeps a rest of 0.4 ms from becoming a wait of 0, which would spin until the
    // deadline. A deadline already past gives 0, and 250 ms is cut to 100.
    const long wait = std::clamp<long>(
        static_cast<long>(
            std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count()),
        0, kLongestWaitMilliseconds);
    epoll_event events[kEventsPerWait];
    const int ready = epoll_wait(epollFd_, events, kEventsPerWait, static_cast<int>(wait));
    bool watchedReady = false;
    int running = 0;
    // A failed or interrupted wait gives -1, so this loop is skipped while the timer and finished
    // transfers are still handled.
    for (int i = 0; i < ready; ++i) {
        if (events[i].data.fd == watched_) {
            // The descriptor is not read here. It is level-triggered, so it reports ready on each
            // Turn until the caller drains it.
            watchedReady = true;
            continue;
        }
        const uint32_t got = events[i].events;
        // epoll reports errors and hang-ups without being asked, so they are mapped too: EPOLLIN
        // with EPOLLHUP becomes CURL_CSELECT_IN with CURL_CSELECT_ERR.
        const int bits = ((got & EPOLLIN) != 0 ? CURL_CSELECT_IN : 0) |
                         ((got & EPOLLOUT) != 0 ? CURL_CSELECT_OUT : 0) |
                         ((got & (EPOLLERR | EPOLLHUP)) != 0 ? CURL_CSELECT_ERR : 0);
        curl_multi_socket_action(multi_, events[i].data.fd, bits, &running);
    }
    if (timerSet_ && Clock::now() >= timerDue_) {
        // Cleared before the call, because libcurl may set a new deadline through OnTimer during
        // it, and clearing afterwards would lose that one.
        timerSet_ = false;
        curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        // Copied out first, since removing the handle invalidates `message`. Removing it before
        // `onDone` lets the callback add the same handle again.
        const CURLcode result = message->data.result;
        curl_multi_remove_handle(multi_, easy);
        onDone(easy, result);
    }
    return watchedReady;
}

int MultiDriver::OnSocket(CURL*, curl_socket_t socket, int what, void* driverPointer, void*) {
    MultiDriver& driver = *static_cast<MultiDriver*>(driverPointer);
    if (what == CURL_POLL_REMOVE) {
        epoll_ctl(driver.epollFd_, EPOLL_CTL_DEL, socket, nullptr);
        return 0;
    }
    epoll_event event{};
    event.data.fd = socket;
    event.events =
        ((what & CURL_POLL_IN) != 0 ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) != 0 ? EPOLLOUT : 0u);
    if (epoll_ctl(driver.epollFd_, EPOLL_CTL_MOD, socket, &event) != 0)
        epoll_ctl(driver.epollFd_, EPOLL_CTL_ADD, socket, &event);
    return 0;
}

int MultiDriver::OnTimer(CURLM*, long milliseconds, void* driverPointer) {
    MultiDriver& driver = *static_cast<MultiDriver*>(driverPointer);
    driver.timerSet_ = milliseconds >= 0;
    if (driver.timerSet_) driver.timerDue_ = Clock::now() + std::chrono::milliseconds(milliseconds);
    return 0;
}
