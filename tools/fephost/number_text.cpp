/*
 * Vets the characters by hand before strtol or strtod sees them, because both would skip leading
 * spaces, accept a '+' and stop silently at the first wrong character. The output parameter is
 * written only on success, so a refused text leaves the caller's value as it was.
 */
#include "tools/fephost/number_text.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace {

constexpr double kLongestWait = 24.0 * 3600.0;

bool AllDigits(const std::string& text, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

}  // namespace

bool ReadWholeNumber(const std::string& text, long low, long high, long& value) {
    const std::size_t digitsFrom = (!text.empty() && text[0] == '-') ? 1 : 0;
    if (text.size() == digitsFrom || !AllDigits(text, digitsFrom, text.size())) return false;
    errno = 0;
    const long parsed = std::strtol(text.c_str(), nullptr, 10);
    // On overflow strtol returns LONG_MAX or LONG_MIN, which may lie within the bounds, so only
    // errno tells it apart.
    if (errno == ERANGE || parsed < low || parsed > high) return false;
    value = parsed;
    return true;
}

bool ReadSeconds(const std::string& text, double& seconds) {
    const std::size_t point = text.find('.');
    const std::size_t wholeEnd = point == std::string::npos ? text.size() : point;
    const bool hasWhole = wholeEnd > 0;
    const bool hasFraction = point != std::string::npos && point + 1 < text.size();
    if (!hasWhole && !hasFraction) return false;
    // An empty range passes AllDigits, so ".5" and "2." get through, while "." was refused above.
    if (!AllDigits(text, 0, wholeEnd)) return false;
    if (point != std::string::npos && !AllDigits(text, point + 1, text.size())) return false;
    const double parsed = std::strtod(text.c_str(), nullptr);
    if (parsed > kLongestWait) return false;
    seconds = parsed;
    return true;
}
