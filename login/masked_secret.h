#pragma once
// The form in which log lines show a secret (application id, access token): its length only.

#include <string>

// "<N bytes, hidden>" for a secret of N bytes.
std::string MaskedSecret(const std::string& secret);

// True when `text` holds a byte that may not appear inside a header line: below 0x20 or 0x7F.
bool HasControlCharacter(const std::string& text);
