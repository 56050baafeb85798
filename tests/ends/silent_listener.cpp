/*
 * Opens a loopback listening socket that is never accepted from, and counts the process's
 * descriptors by listing /proc/self/fd.
 */
#include "tests/ends/silent_listener.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

SilentListener::SilentListener() {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0, so bind picks a free one and getsockname has to follow to learn which.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(socket_, 8192) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no listening socket on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
    if (socket_ >= 0) ::close(socket_);
}

std::string SilentListener::BaseAddress() const {
    return "127.0.0.1:" + std::to_string(port_);
}

// With 0, 1 and 2 open, the listing adds the directory's own: 4 minus 1 gives 3. Names starting
// with a dot are skipped, and 0 means the listing could not be opened.
int OpenDescriptors() {
    int count = 0;
    if (DIR* directory = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(directory)) count += entry->d_name[0] != '.';
        ::closedir(directory);
        --count;  // the directory's own descriptor
    }
    return count;
}
