#pragma once
// A port on 127.0.0.1 that refuses every connection while this object lives: a socket is
// bound to it but never listens, so no other test can take the port meanwhile.

#include <string>

class RefusingAddress {
  public:
    RefusingAddress();
    ~RefusingAddress();
    RefusingAddress(const RefusingAddress&) = delete;
    RefusingAddress& operator=(const RefusingAddress&) = delete;

    // "127.0.0.1:PORT", the form of the ini file's "server_urls".
    std::string BaseAddress() const;
    // "http://127.0.0.1:PORT".
    std::string BaseUrl() const { return "http://" + BaseAddress(); }

  private:
    int socket_ = -1;
    int port_ = 0;
};
