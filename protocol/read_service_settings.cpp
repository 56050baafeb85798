// Section "Service" of the ini file: how the service loop paces failed logins.

#include <cctype>
#include <cstdint>
#include <string>

#include "protocol/pa_protocol.h"
#include "protocol/settings_file.h"

namespace {

constexpr char kSection[] = "Service";
constexpr char kBackoffKey[] = "retry_backoff_max";
constexpr char kDefaultBackoff[] = "0";  // no pacing: a retry after every 100 ms turn
// Longer pauses would leave an RTU dark for hours after its server came back.
constexpr int32_t kLongestBackoff = 3600;

enum class BackoffText { kValid, kTooLarge, kInvalid };

// Whole seconds, digits only (the reader has trimmed the blanks): a sign, a fraction or a
// unit is refused rather than half read.
BackoffText ReadBackoffSeconds(const std::string& text, int32_t& seconds) {
    if (text.empty()) return BackoffText::kInvalid;
    int64_t value = 0;
    for (const char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) return BackoffText::kInvalid;
        if (value <= kLongestBackoff) value = value * 10 + (c - '0');
    }
    if (value > kLongestBackoff) {
        seconds = kLongestBackoff;
        return BackoffText::kTooLarge;
    }
    seconds = static_cast<int32_t>(value);
    return BackoffText::kValid;
}

}  // namespace

void CPaProtocol::ReadServiceSettings(const SettingsValues& reader) {
    char text[SettingsValues::kValueSize] = {};
    reader.ReadString(kSection, kBackoffKey, text, kDefaultBackoff);

    int32_t seconds = 0;
    switch (ReadBackoffSeconds(text, seconds)) {
        case BackoffText::kValid:
            break;
        case BackoffText::kTooLarge:
            Log(4, "RTU[%d] %s %s is more than %d seconds: %d used", RtuNumber(), kBackoffKey, text,
                kLongestBackoff, kLongestBackoff);
            break;
        case BackoffText::kInvalid:
            seconds = 0;
            Log(4,
                "RTU[%d] %s \"%s\" is not a whole number of seconds: failed logins are retried "
                "every 100 ms",
                RtuNumber(), kBackoffKey, text);
            break;
    }
    retryBackoffMax = seconds;
}
