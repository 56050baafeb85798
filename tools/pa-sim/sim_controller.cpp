/*
 * Switches one port between the running server and a reservation that refuses connections. The
 * Request methods only note what is wanted under mutex_ and wake Run, which does the switching
 * through GoDown and GoUp on its own thread. Begin comes first: it settles the port number and the
 * starting state, and Run then serves requests and the timer until quit.
 */
#include "tools/pa-sim/sim_controller.h"

#include <utility>

#include "tools/pa-sim/numbers.h"

namespace {

std::chrono::steady_clock::time_point After(double seconds) {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(seconds));
}

}  // namespace

SimController::SimController(SimServer& server, SimLog& log, std::string host, int port)
    : server_(server), log_(log), host_(std::move(host)), port_(port) {}

std::string SimController::Address() const {
    // An IPv6 host needs brackets to set its colons apart from the port: "::1" and 8086 give
    // "[::1]:8086".
    const bool v6 = host_.find(':') != std::string::npos;
    return (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

bool SimController::Begin(double startDownSeconds, std::string& announcement, std::string& error,
                          bool& inUse) {
    if (startDownSeconds > 0) {
        if (!reservation_.Bind(host_, port_, error, inUse)) return false;
        // Port 0 becomes the real number here, so that GoUp later listens on the port that was
        // announced.
        port_ = reservation_.Port();
        std::lock_guard<std::mutex> lock(mutex_);
        upAt_ = After(startDownSeconds);
        announcement = "pa-sim: down on " + Address() + " for " + SecondsText(startDownSeconds) +
                       " (connections are refused)";
        return true;
    }
    if (!server_.Start(host_, port_, error, inUse)) return false;
    port_ = server_.Port();
    std::lock_guard<std::mutex> lock(mutex_);
    up_ = true;
    announcement = std::string("pa-sim: listening on ") + server_.Scheme() + "://" + Address();
    return true;
}

std::string SimController::RequestDown(std::optional<double> seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    // There is one slot, so a newer request replaces one that Run has not picked up yet.
    wanted_ = Wanted::Down;
    downSeconds_ = seconds;
    wake_.notify_all();
    return seconds ? "going down for " + SecondsText(*seconds) : "going down until \"up\"";
}

std::string SimController::RequestUp() {
    std::lock_guard<std::mutex> lock(mutex_);
    // While the server is up, a pending "down" must still be replaced, or it would be carried out
    // after this "up".
    if (up_ && wanted_ != Wanted::Down) return "already listening";
    wanted_ = Wanted::Up;
    wake_.notify_all();
    return "going up";
}

std::string SimController::RequestQuit() {
    std::lock_guard<std::mutex> lock(mutex_);
    wanted_ = Wanted::Quit;
    wake_.notify_all();
    return "quitting";
}

void SimController::GoDown(std::optional<double> seconds) {
    bool wasUp = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wasUp = up_;
        // Cleared before the server stops, so an "up" that arrives meanwhile is queued and not
        // answered with "already listening".
        up_ = false;
        // A new "down" replaces the old timer; without seconds there is none, and only a request
        // ends the wait.
        upAt_.reset();
        if (seconds) upAt_ = After(*seconds);
    }
    // When already down, only the timer changes. Otherwise the server must let go of the port
    // before the reservation can bind it. This runs without mutex_, so Request methods are not
    // held up by it.
    if (wasUp) {
        server_.Stop();
        std::string error;
        bool inUse = false;
        if (!reservation_.Bind(host_, port_, error, inUse)) {
            log_.Line("pa-sim: could not hold the port while down: " + error);
        }
    }
    log_.Line("pa-sim: down on " + Address() +
              (seconds ? " for " + SecondsText(*seconds) : std::string(" until \"up\"")) +
              " (connections are refused)");
}

void SimController::GoUp() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Cleared before the attempt: if the start fails, a timer left in the past would make Run
        // try again without pause.
        upAt_.reset();
        if (up_) return;
    }
    // The server cannot take the port while the reservation has it.
    reservation_.Release();
    std::string error;
    bool inUse = false;
    if (!server_.Start(host_, port_, error, inUse)) {
        log_.Line("pa-sim: cannot listen again: " + error + "; still down (try \"up\")");
        std::string ignored;
        // Takes the port back after the failed start; the failure is already logged, so this error
        // is dropped.
        reservation_.Bind(host_, port_, ignored, inUse);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    up_ = true;
    log_.Line(std::string("pa-sim: listening on ") + server_.Scheme() + "://" + Address());
}

void SimController::Run() {
    for (;;) {
        Wanted wanted = Wanted::None;
        std::optional<double> seconds;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            const auto due = [this] {
                return wanted_ != Wanted::None ||
                       (upAt_ && std::chrono::steady_clock::now() >= *upAt_);
            };
            // Checked again after each wake-up, since a condition variable may wake without cause.
            while (!due()) {
                if (upAt_) {
                    wake_.wait_until(lock, *upAt_);
                } else {
                    wake_.wait(lock);
                }
            }
            // With no request, the timer must have run out, which means "up". A request that is
            // there at the same time wins.
            wanted = wanted_ == Wanted::None ? Wanted::Up : wanted_;
            // Cleared before acting, so a request made during GoDown or GoUp is kept for the next
            // round.
            wanted_ = Wanted::None;
            seconds = downSeconds_;
        }
        if (wanted == Wanted::Quit) break;
        if (wanted == Wanted::Down) GoDown(seconds);
        if (wanted == Wanted::Up) GoUp();
    }
    // Quit can come while up or down, so both possible holders of the port are told to let go.
    server_.Stop();
    reservation_.Release();
    std::lock_guard<std::mutex> lock(mutex_);
    up_ = false;
}
