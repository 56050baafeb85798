#include "tools/pa-sim/connection_socket.h"

#include <dirent.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>

namespace {

// The numeric form that the HTTP library also uses for its request addresses.
bool AddressOf(const sockaddr_storage& address, socklen_t length, std::string& host, int& port) {
    char hostText[NI_MAXHOST];
    char portText[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, hostText, sizeof hostText,
                    portText, sizeof portText, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return false;
    }
    host = hostText;
    port = std::atoi(portText);
    return true;
}

bool Matches(int socket, const std::string& localAddress, int localPort,
             const std::string& peerAddress, int peerPort) {
    struct stat status {};
    if (fstat(socket, &status) != 0 || !S_ISSOCK(status.st_mode)) return false;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    std::string host;
    int port = 0;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        !AddressOf(address, length, host, port) || port != peerPort || host != peerAddress) {
        return false;
    }
    length = sizeof address;
    return getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
           AddressOf(address, length, host, port) && port == localPort && host == localAddress;
}

}  // namespace

int FindConnectionSocket(const std::string& localAddress, int localPort,
                         const std::string& peerAddress, int peerPort) {
    DIR* descriptors = opendir("/proc/self/fd");
    if (descriptors == nullptr) return -1;
    const int own = dirfd(descriptors);
    int found = -1;
    while (const dirent* entry = readdir(descriptors)) {
        char* end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || number == own) continue;
        if (Matches(static_cast<int>(number), localAddress, localPort, peerAddress, peerPort)) {
            found = static_cast<int>(number);
            break;
        }
    }
    closedir(descriptors);
    return found;
}

bool PeerHasClosed(int socket) {
    pollfd entry{socket, POLLRDHUP, 0};
    if (poll(&entry, 1, 0) < 0) return false;
    return (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void DropConnection(int socket) {
    shutdown(socket, SHUT_RDWR);
}
