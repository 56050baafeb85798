#pragma once
// The way to the PA server, step by step, as the check sees it before the plug-in's own
// exchanges speak: name resolution, TCP connection, TLS handshake and certificate (https
// only) and the HTTP status of one directory request sent without a token, which the server
// refuses without side effects. Bounded by the plug-in's 8-second exchange bound.

#include <string>
#include <vector>

struct ProbeSettings {
    std::string serverAddress;  // "server_urls": host:port
    bool https = false;
    std::string caFile;  // empty: the system's store
    std::string clientCert;
    std::string clientKey;
    bool verifyPeer = true;
};

struct TransportProbe {
    // One line per step that was reached, each "NAME: ok ..." or "NAME: FAILED ...".
    std::vector<std::string> lines;
    // Not empty when the server asked for a client certificate and none is configured: what
    // the plug-in's own TLS failures then mean.
    std::string tlsHint;
};

TransportProbe ProbeTransport(const ProbeSettings& settings);
