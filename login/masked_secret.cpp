/*
 * Renders a secret as its byte count and finds control bytes in text.
 */
#include "login/masked_secret.h"

std::string MaskedSecret(const std::string& secret) {
    return "<" + std::to_string(secret.size()) + " bytes, hidden>";
}

bool HasControlCharacter(const std::string& text) {
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would otherwise compare as below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}
