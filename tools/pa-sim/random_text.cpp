/*
 * Fills a buffer from getrandom and spells it out in hex, the high half of a byte first: 0x4F
 * becomes "4f".
 */
#include "tools/pa-sim/random_text.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

std::string RandomHex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked for, or be interrupted by a signal, so the loop
    // goes on behind what is already filled.
    while (filled < bytes) {
        const ssize_t got = getrandom(raw.data() + filled, bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("random source failed: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes * 2);
    for (unsigned char byte : raw) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}
