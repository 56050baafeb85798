#pragma once
// What an HTTPS exchange needs for its checks. Certificates and keys are read once, when the
// protocol object is initialised, and shared: an exchange never reads a certificate or key
// file.

#include <memory>
#include <string>

#include "http/trust_store.h"

using PemText = std::shared_ptr<const std::string>;

struct TlsSettings {
    // Checks the server's certificate chain and that it names the host or IP address of the
    // URL. Off only for commissioning: the link is then encrypted but not authenticated.
    bool verifyPeer = true;
    // The authorities trusted; null: none, so every check fails.
    std::shared_ptr<const TrustStore> authorities;
    PemText clientCertificate;  // both or neither: for servers that ask for a client
    PemText clientKey;          // certificate; an unencrypted PEM private key
};
