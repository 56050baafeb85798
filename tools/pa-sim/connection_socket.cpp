/*
 * Finds the descriptor of a connection through /proc and ends connections without closing their
 * descriptors. FindConnectionSocket turns both addresses into the kernel's table form, looks up
 * the inode of the matching row, and searches this process's descriptors for it.
 * DropConnectionsOnPort takes the same path from a port number alone. Nothing is cached, so each
 * call reads the tables anew and reflects only that moment.
 */
#include "tools/pa-sim/connection_socket.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// An address as the kernel's connection table prints it: the raw 32-bit words of the
// address in host order, in hex, then the port.
struct TableAddress {
    std::string words;  // 8 hex digits for IPv4, 32 for IPv6
    int port = 0;
};

// Takes numeric addresses only; a host name gives false. `v6` tells the caller which of the
// kernel's tables to search.
bool ToTableForm(const std::string& host, int port, TableAddress& out, bool& v6) {
    unsigned char raw[16];
    std::size_t length = 0;
    if (inet_pton(AF_INET, host.c_str(), raw) == 1) {
        length = 4;
        v6 = false;
    } else if (inet_pton(AF_INET6, host.c_str(), raw) == 1) {
        length = 16;
        v6 = true;
    } else {
        return false;
    }
    char text[40] = "";
    for (std::size_t i = 0; i < length; i += 4) {
        uint32_t word = 0;
        std::memcpy(&word, raw + i, 4);
        // Four bytes make eight digits, hence the offset 2 * i. IPv6 fills 32 characters plus the
        // terminator, which fits in the 40.
        std::snprintf(text + 2 * i, sizeof text - 2 * i, "%08X", word);
    }
    out.words = text;
    out.port = port;
    return true;
}

bool ReadTableAddress(const std::string& field, TableAddress& out) {
    const std::size_t colon = field.find(':');
    if (colon == std::string::npos) return false;
    out.words = field.substr(0, colon);
    // The port is in hex but in normal digit order: "0100007F:1F90" gives port 8080.
    out.port = static_cast<int>(std::strtol(field.c_str() + colon + 1, nullptr, 16));
    return true;
}

bool Same(const TableAddress& a, const TableAddress& b) {
    return a.port == b.port && strcasecmp(a.words.c_str(), b.words.c_str()) == 0;
}

// The inode of the connection from /proc/net/tcp (or tcp6), 0 when it is not listed.
unsigned long ConnectionInode(const TableAddress& local, const TableAddress& peer, bool v6) {
    std::ifstream table(v6 ? "/proc/net/tcp6" : "/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // column titles
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        // The inode is the tenth column, so the nine before it are read just to get there. The two
        // queue sizes form one column, as do the timer's two parts.
        std::string slot, localField, peerField, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        if (!(fields >> slot >> localField >> peerField >> state >> queues >> timer >>
              retransmits >> uid >> timeout >> inode)) {
            continue;
        }
        TableAddress listedLocal;
        TableAddress listedPeer;
        // Inode 0 marks a row that no longer has a socket behind it, such as one in TIME_WAIT.
        if (ReadTableAddress(localField, listedLocal) && ReadTableAddress(peerField, listedPeer) &&
            Same(listedLocal, local) && Same(listedPeer, peer) && inode != 0) {
            return inode;
        }
    }
    return 0;
}

// The inodes of the established connections (state 01) whose local port is `port`.
std::vector<unsigned long> EstablishedInodes(int port) {
    std::vector<unsigned long> inodes;
    // Both tables are needed, since a socket that listens on IPv6 may also take IPv4 clients, and
    // those are listed in tcp6.
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream table(path);
        std::string line;
        std::getline(table, line);  // column titles
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, localField, peerField, state, queues, timer, retransmits, uid,
                timeout;
            unsigned long inode = 0;
            TableAddress local;
            if (fields >> slot >> localField >> peerField >> state >> queues >> timer >>
                    retransmits >> uid >> timeout >> inode &&
                state == "01" && ReadTableAddress(localField, local) && local.port == port &&
                inode != 0) {
                inodes.push_back(inode);
            }
        }
    }
    return inodes;
}

// The descriptor of this process that refers to the socket with `inode`, or -1.
int DescriptorOfInode(unsigned long inode) {
    DIR* descriptors = opendir("/proc/self/fd");
    if (descriptors == nullptr) return -1;
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    int found = -1;
    while (const dirent* entry = readdir(descriptors)) {
        char target[64];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink adds no terminator, so one byte is kept free for it. "." and ".." are not links
        // and fail here. A longer target is cut, which is harmless, as a socket's name is far
        // shorter than 63 characters.
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        target[length] = '\0';
        if (wanted == target) {
            found = std::atoi(entry->d_name);
            break;
        }
    }
    closedir(descriptors);
    return found;
}

}  // namespace

int FindConnectionSocket(const std::string& localAddress, int localPort,
                         const std::string& peerAddress, int peerPort) {
    TableAddress local;
    TableAddress peer;
    bool localV6 = false;
    bool peerV6 = false;
    // Both ends must be of one family, because a connection is listed in just one of the tables.
    if (!ToTableForm(localAddress, localPort, local, localV6) ||
        !ToTableForm(peerAddress, peerPort, peer, peerV6) || localV6 != peerV6) {
        return -1;
    }
    const unsigned long inode = ConnectionInode(local, peer, localV6);
    return inode == 0 ? -1 : DescriptorOfInode(inode);
}

bool PeerHasClosed(int socket) {
    // A timeout of 0 makes this a check that never waits. Only POLLRDHUP has to be requested; poll
    // reports the other three by itself, and POLLNVAL makes a descriptor that is not open count as
    // closed.
    pollfd entry{socket, POLLRDHUP, 0};
    if (poll(&entry, 1, 0) < 0) return false;
    return (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void DropConnection(int socket) {
    // close would free the number for reuse while its owner still holds it, and the owner's own
    // close could then hit another connection.
    shutdown(socket, SHUT_RDWR);
}

void DropConnectionsOnPort(int port) {
    for (const unsigned long inode : EstablishedInodes(port)) {
        const int socket = DescriptorOfInode(inode);
        // The tables list the whole network namespace, so an inode of another process gives -1 and
        // is skipped.
        if (socket >= 0) DropConnection(socket);
    }
}
