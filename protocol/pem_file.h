#pragma once
// Certificate and key files, read while Init runs and kept in memory for the exchanges.

#include <string>

#include "http/tls_settings.h"

enum class PemKind { kCertificates, kPrivateKey };

// Reads the regular file at `path` (as written, no expansion) when it holds PEM data of
// `kind`: at least one certificate, or one private key that is not encrypted. Equal texts
// read by any protocol object of the module are held once. On failure returns null and says
// why in `why`, for a log line (the text of the file is never part of it), and `passing`
// tells whether the failure may pass (descriptors or memory short), so that the file is to be
// read again.
PemText LoadPemFile(const std::string& path, PemKind kind, std::string& why, bool& passing);
