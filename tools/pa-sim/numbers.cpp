/*
 * Wraps strtoll and strtod with checks for what those functions would let through, and writes the
 * output argument only on success.
 */
#include "tools/pa-sim/numbers.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

bool ParseWholeInteger(const std::string& text, long long& out) {
    // strtoll skips leading blanks by itself, so they are refused here.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // Comparing the end with the full size refuses "12x" and an embedded null byte; errno catches
    // overflow.
    if (errno != 0 || end != text.c_str() + text.size()) return false;
    out = value;
    return true;
}

bool ParseSeconds(const std::string& text, double& out) {
    // Only digits and one point: strtod alone would also take "inf", hex and exponents.
    bool point = false;
    bool digit = false;
    for (char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    // Refuses "" and "."; "5." and ".5" pass.
    if (!digit) return false;
    const double value = std::strtod(text.c_str(), nullptr);
    // A long enough run of digits overflows to infinity.
    if (!std::isfinite(value)) return false;
    out = value;
    return true;
}

std::string SecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}
