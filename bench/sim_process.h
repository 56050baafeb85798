#pragma once
// The PA simulator as a child process on a free port of 127.0.0.1, for the benchmarks that
// need a real server in a process of its own (its CPU time is then never the host's). Its
// request lines go to /dev/null, so that nothing in the measured process has to read them.

#include <sys/types.h>

#include <string>
#include <vector>

// Simulator options for the benchmarks: connections may carry many requests and stay open
// for a minute without one, as a PA server's would, so that a client that keeps its
// connections (the plug-in with kept connections on, the floor over kept connections) can;
// a client that closes its connection after each reply is served as before.
inline std::vector<std::string> KeptConnectionsAllowed() {
    return {"--keep-alive", "1000000", "--keep-alive-idle", "60"};
}

class SimProcess {
  public:
    // Starts `program` (pa-sim) with `extraArguments` and waits until it accepts
    // connections; on the CPUs of `cpuList` ("12-14", as taskset reads it) when not empty.
    // Throws with the reason when it cannot be started.
    SimProcess(const std::string& program, const std::vector<std::string>& extraArguments,
               const std::string& cpuList = std::string());
    ~SimProcess();  // asks the simulator to end and waits for it
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // "127.0.0.1:PORT", as the ini file's "server_urls" holds it.
    const std::string& Address() const { return address_; }
    // "http://127.0.0.1:PORT".
    std::string BaseUrl() const { return "http://" + address_; }
    // User and system CPU time of the simulator so far, all its threads, in seconds.
    double CpuSeconds() const;

  private:
    // Starts the program on `port`; false when it ended before it accepted a connection
    // (the port was taken in the meantime, or the program failed).
    bool StartOn(int port, const std::string& program,
                 const std::vector<std::string>& extraArguments, const std::string& cpuList);

    pid_t pid_ = -1;
    std::string address_;
};
