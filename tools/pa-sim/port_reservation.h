#pragma once
// A bound socket that does not listen: it keeps the simulator's port while the simulator is
// down, so connections are refused and no other program takes the port meanwhile.

#include <string>

class PortReservation {
  public:
    PortReservation() = default;
    ~PortReservation() { Release(); }
    PortReservation(const PortReservation&) = delete;
    PortReservation& operator=(const PortReservation&) = delete;

    // Binds `host`:`port` (0: any free port). On failure returns false with `error` set
    // (such as "port 8086 on 127.0.0.1 is in use") and `inUse` telling that case apart.
    bool Bind(const std::string& host, int port, std::string& error, bool& inUse);
    int Port() const { return port_; }
    void Release();

  private:
    int socket_ = -1;
    int port_ = 0;
};
