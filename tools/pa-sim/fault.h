#pragma once
// Faults that the simulator injects per path, for commissioning and tests.
//
// Text form, shared by the command line, the control paths and standard input:
//   MODE[,times=N]   MODE: ok | refuse[=CODE] | empty | garbage | status500 | silent | close
//                          | delay=SECONDS | huge | deep | gzip
// With times=N the fault applies to the next N requests of the path and then reverts to ok.

#include <array>
#include <mutex>
#include <optional>
#include <string>

#include "tools/pa-sim/endpoints.h"

enum class FaultKind {
    Ok,         // answer as the server would
    Refuse,     // "success" false with a code and a message
    Empty,      // status 200 with an empty body
    Garbage,    // status 200 with a body that is not JSON
    Status500,  // status 500 with a JSON envelope
    Silent,     // accept and never answer
    Close,      // close the connection without a reply
    Delay,      // answer as the server would, after a pause
    Huge,       // status 200, a refusal with a list of 512 KiB of the smallest elements
    Deep,       // the same with elements nested 64 levels deep
    Gzip        // status 200, a list of 16 MiB sent gzip-coded and chunked in a few kilobytes
};

struct Fault {
    FaultKind kind = FaultKind::Ok;
    int refuseCode = 403;       // Refuse only
    double delaySeconds = 0.0;  // Delay only
    int times = 0;              // 0: until changed; N > 0: for the next N requests
};

constexpr double kMaxDelaySeconds = 3600.0;
constexpr int kDefaultRefuseCode = 403;

// Parses the text form; on failure leaves `out` alone and says why in `error`.
bool ParseFault(const std::string& text, Fault& out, std::string& error);

// The text form of a fault, as ParseFault reads it ("delay=2.5,times=1").
std::string DescribeFault(const Fault& fault);

// The fault of every path. Safe to use from any thread.
class FaultTable {
  public:
    // `endpoint` empty: every path.
    void Set(std::optional<Endpoint> endpoint, const Fault& fault);
    // The fault for one request of the path; counts down a limited fault.
    Fault Take(Endpoint endpoint);
    std::array<Fault, kEndpointCount> Snapshot() const;

  private:
    mutable std::mutex mutex_;
    std::array<Fault, kEndpointCount> faults_{};
};
