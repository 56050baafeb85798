#pragma once
// Standard Base64 (RFC 4648, with padding), for the "Authorization: Basic" line.

#include <string>

std::string Base64Encode(const std::string& bytes);
