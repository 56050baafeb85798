#pragma once
// A port on 127.0.0.1 that takes connections and never answers, without a descriptor or a
// thread per connection: it listens with a long backlog and never accepts, so the kernel
// completes each connection and keeps the request unread. For tests that hold many
// exchanges in the middle at once.

#include <string>

class SilentListener {
  public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::string BaseAddress() const;  // "127.0.0.1:PORT"

  private:
    int socket_ = -1;
    int port_ = 0;
};

// Descriptors this process has open now.
int OpenDescriptors();
