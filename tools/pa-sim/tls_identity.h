#pragma once
// The simulator's side of TLS: its certificate and key, and the authority whose client
// certificates it asks for, if any.

#include <openssl/ssl.h>

#include <string>

struct TlsServerFiles {
    std::string certificateFile;  // PEM, the certificate chain, the server's own first
    std::string keyFile;          // PEM, its private key (not encrypted)
    std::string clientCaFile;     // PEM; non-empty: a client certificate it signed is required

    bool Enabled() const { return !certificateFile.empty(); }
};

// Sets `context` up to serve with `files`: TLS 1.2 at least, the certificate and key (which
// must belong together) and, with a client authority, the demand for a client certificate.
// False with `error` naming the file and OpenSSL's reason.
bool ConfigureTlsContext(SSL_CTX& context, const TlsServerFiles& files, std::string& error);

// The same check on a context of its own, for the start of the program.
bool CheckTlsFiles(const TlsServerFiles& files, std::string& error);
