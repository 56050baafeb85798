#pragma once
// The accepted socket behind a request. The HTTP library hands a handler no handle on its
// connection, but the faults "close" and "silent" must end it without a reply and notice
// when the client gives up. The socket is found by its two addresses, which are unique to
// the connection while the handler runs: the kernel's connection table gives the socket's
// inode, and the process's descriptor list the descriptor with that inode. Neither step
// touches another thread's descriptors.

#include <string>

// The descriptor whose local and peer addresses are the given ones, or -1.
int FindConnectionSocket(const std::string& localAddress, int localPort,
                         const std::string& peerAddress, int peerPort);

// True once the client has closed its side (or the connection broke).
bool PeerHasClosed(int socket);

// Ends the connection at once and for good: nothing written later reaches the client. The
// descriptor stays open for its owner, the HTTP library, which closes it.
void DropConnection(int socket);

// Ends at once every established connection of this process whose local port is `port`.
void DropConnectionsOnPort(int port);
