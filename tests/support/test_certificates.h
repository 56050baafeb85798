#pragma once
// Certificates made at test time by scripts/make-test-certificates.sh, once per test program,
// in a temporary directory that is removed when the program ends. Nothing secret is part of
// the source tree.

#include <string>

struct TestCertificates {
    std::string directory;
    std::string File(const std::string& name) const { return directory + "/" + name; }
    // ca.pem, server.pem/.key (127.0.0.1), client.pem/.key, expired.pem, other-name.pem,
    // untrusted.pem/.key, client-encrypted.key: see the script.
};

// Makes them on first use; throws when the openssl command fails.
const TestCertificates& Certificates();
