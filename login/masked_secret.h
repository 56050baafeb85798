#pragma once
// The form in which log lines show a secret (application id, access token): its length only.

#include <cstddef>
#include <string>

// "<N bytes, hidden>" for a secret of N bytes.
std::string MaskedSecret(const std::string& secret);

// The longest application id or token taken from the server. A longer token is refused
// because a header line of that size is refused by the transport, and a login that can never
// work must not be kept; a longer application id (sent in a body, not a header line) because
// the object keeps it and sends it with every token request: the bound keeps a peer from
// making every RTU hold and send up to a whole reply.
constexpr size_t kLongestSecretBytes = 4096;

// True when `text` holds a byte that may not appear inside a header line: below 0x20 or 0x7F.
bool HasControlCharacter(const std::string& text);
