#pragma once
// One libcurl multi handle driven through epoll with libcurl's socket and timer callbacks,
// by the one thread that calls Turn. A descriptor of the caller's own (an eventfd that other
// threads write) can share the wait.

#include <curl/curl.h>

#include <chrono>
#include <functional>

class MultiDriver {
  public:
    using Clock = std::chrono::steady_clock;
    // A finished transfer, already taken out of the multi handle, and how it ended.
    using OnDone = std::function<void(CURL* easy, CURLcode result)>;

    // `maxConnects` > 0 bounds the connections the multi handle keeps; 0: libcurl's default.
    // `watched` >= 0 is waited on for input beside libcurl's sockets.
    MultiDriver(long maxConnects, int watched);
    ~MultiDriver();

    MultiDriver(const MultiDriver&) = delete;
    MultiDriver& operator=(const MultiDriver&) = delete;

    // Starts `easy` (its options set) on the driver's thread.
    void Add(CURL* easy);
    // Takes an unfinished `easy` back out, for an end before its reply.
    void Remove(CURL* easy);

    // Waits for a socket, libcurl's timer or the watched descriptor, never past `until` nor
    // longer than 100 ms; then lets libcurl act and hands each finished transfer to
    // `onDone`, which may Add. True when the watched descriptor was readable.
    bool Turn(Clock::time_point until, const OnDone& onDone);

  private:
    static int OnSocket(CURL*, curl_socket_t socket, int what, void* driverPointer, void*);
    static int OnTimer(CURLM*, long milliseconds, void* driverPointer);

    CURLM* multi_ = nullptr;
    int epollFd_ = -1;
    const int watched_;
    bool timerSet_ = false;
    Clock::time_point timerDue_;
};
