#pragma once
// Where the system keeps the certificate authorities it trusts.

#include <string>

// The file of PEM certificates that libcurl was built to trust by default (Debian's
// ca-certificates bundle), or "" when it names none.
std::string SystemTrustStorePath();
