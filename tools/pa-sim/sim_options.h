#pragma once
// The simulator's command line.

#include <optional>
#include <string>
#include <vector>

#include "tools/pa-sim/endpoints.h"
#include "tools/pa-sim/fault.h"
#include "tools/pa-sim/request_log.h"
#include "tools/pa-sim/tls_identity.h"

constexpr int kDefaultPort = 8086;

struct FaultAssignment {
    std::optional<Endpoint> endpoint;  // empty: every path
    Fault fault;
};

struct SimOptions {
    std::string host = "127.0.0.1";
    int port = kDefaultPort;  // 0: any free port (the start-up line names it)
    bool allowRemote = false;
    std::string directoryPath;  // empty: the shipped example
    std::string authName = "vkad";
    int userNum = 5806;
    long long tokenLifetimeSeconds = 3600;
    std::vector<FaultAssignment> faults;
    double startDownSeconds = 0;  // > 0: refuse connections for this long after start
    TimestampStyle timestamps = TimestampStyle::Clock;
    std::string grantsFile;        // empty: grants are not recorded
    TlsServerFiles tls;            // a certificate: HTTPS instead of HTTP
    int keepAliveRequests = 1;     // requests one connection may carry; 1: closed after each
    int keepAliveIdleSeconds = 5;  // a kept connection without a request is closed after this
    int workerThreads = 32;        // connections served at once (a kept one holds its thread)
    int listenBacklog = 4096;      // connections the system accepts ahead of the server
    bool readStdin = true;
    bool help = false;
    bool version = false;
};

// Exit codes of the program.
enum : int {
    kExitOk = 0,
    kExitFailure = 1,    // anything unexpected
    kExitUsage = 2,      // a bad flag or flag value
    kExitDirectory = 3,  // the directory file cannot be read or is invalid
    kExitListen = 4,     // the address cannot be listened on (port in use, ...)
    kExitTls = 5         // the TLS certificate, key or client authority cannot be used
};

// Reads the arguments after the program name. On failure `error` says which argument is
// wrong and why, in one line.
bool ParseSimOptions(const std::vector<std::string>& args, SimOptions& out, std::string& error);

// Reads "HOST:PORT" with an IP address literal ("127.0.0.1:8086", "[::1]:8086").
bool ParseListenAddress(const std::string& text, std::string& host, int& port, std::string& error);

// True for 127.0.0.0/8 and ::1.
bool IsLoopbackAddress(const std::string& host);

// "fault PATH=MODE": PATH is a short name, a path, or "all".
bool ParseFaultAssignment(const std::string& text, FaultAssignment& out, std::string& error);

std::string SimUsage();
