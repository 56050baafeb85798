#pragma once
// A port on 127.0.0.1 where a connection is never made: its listening socket's accept queue
// is full (it never accepts), so the system drops every new connection's opening segment and
// the client's connect stays under way until the client gives up. The constructor checks
// that a connect to it does not complete.

#include <string>
#include <vector>

class StalledListener {
  public:
    StalledListener();
    ~StalledListener();
    StalledListener(const StalledListener&) = delete;
    StalledListener& operator=(const StalledListener&) = delete;

    // "http://127.0.0.1:PORT".
    std::string BaseUrl() const;

  private:
    int listener_ = -1;
    std::vector<int> queued_;  // the connections that fill the accept queue, and the probe
    int port_ = 0;
};
