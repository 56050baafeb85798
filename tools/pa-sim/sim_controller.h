#pragma once
// Owns the listening state: up (the server runs) or down (the port is held but refuses
// connections), with a timer that brings it back up, and the end of the program. Requests
// come from any thread (control paths, standard input, signals); Run carries them out on
// the calling thread, since the server cannot be stopped from one of its own handlers.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "tools/pa-sim/port_reservation.h"
#include "tools/pa-sim/request_log.h"
#include "tools/pa-sim/sim_server.h"

class SimController {
  public:
    SimController(SimServer& server, SimLog& log, std::string host, int port);

    // Listens, or with `startDownSeconds` > 0 holds the port and listens after that long;
    // `announcement` is the line that says which. False with `error` set when the address
    // cannot be had; `inUse` for a port in use.
    bool Begin(double startDownSeconds, std::string& announcement, std::string& error, bool& inUse);
    int Port() const { return port_; }

    // Each returns the message for whoever asked.
    std::string RequestDown(std::optional<double> seconds);
    std::string RequestUp();
    std::string RequestQuit();

    // Carries out the requests until quit; the server is stopped on return.
    void Run();

  private:
    enum class Wanted { None, Down, Up, Quit };

    void GoDown(std::optional<double> seconds);
    void GoUp();
    std::string Address() const;

    SimServer& server_;
    SimLog& log_;
    const std::string host_;
    int port_;
    PortReservation reservation_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool up_ = false;  // guarded by mutex_
    Wanted wanted_ = Wanted::None;
    std::optional<double> downSeconds_;
    std::optional<std::chrono::steady_clock::time_point> upAt_;
};
