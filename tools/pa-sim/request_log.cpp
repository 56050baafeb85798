/*
 * Turns a request into one log line and writes lines to a stream. A record passes through
 * MaskRecordSecrets first, which changes it in place, and then through FormatRequestLine, which
 * escapes and shortens but masks nothing itself. SimLog puts a timestamp before the text and
 * writes both under its mutex.
 */
#include "tools/pa-sim/request_log.h"

#include <strings.h>

#include <ctime>

#include "tools/pa-sim/api.h"
#include "tools/pa-sim/login_registry.h"
#include "tools/pa-sim/utf8.h"

namespace {

constexpr const char* kSecretHeaders[] = {"AccessTokenThird", "Authorization"};
constexpr const char* kSecretMembers[] = {"appid", "regappid", "token"};

void AppendEscaped(std::string& out, unsigned char byte) {
    switch (byte) {
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        default: {
            static const char kDigits[] = "0123456789abcdef";
            out += "\\x";
            out += kDigits[byte >> 4];
            out += kDigits[byte & 0x0F];
        }
    }
}

// Replaces the member's JSON text `"value"` in the raw body, so the rest keeps its bytes.
void MaskMember(std::string& body, const std::string& value) {
    // An empty value would be searched as `""` and change every empty string in the body.
    if (value.empty()) return;
    const std::string quoted = Json::valueToQuotedString(value.c_str());
    const std::string masked = "\"" + MaskedForm(value) + "\"";
    // The search resumes behind the inserted text, so a masked form is not matched again and the
    // loop ends. The value is replaced wherever it stands in quotes, also under another member.
    for (std::size_t at = body.find(quoted); at != std::string::npos;
         at = body.find(quoted, at + masked.size())) {
        body.replace(at, quoted.size(), masked);
    }
}

}  // namespace

std::string EscapeForLine(const std::string& text, std::size_t limit) {
    std::string out;
    std::size_t at = 0;
    // The limit counts input bytes, not the longer escaped output. A character that starts before
    // it is copied whole: with limit 4, "abc€xyz" gives "abc€...(3 more bytes)", since the
    // three-byte sign starts at 3 and moves `at` to 6 of 9.
    while (at < text.size() && at < limit) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // Control bytes are valid UTF-8, so they must be caught before the sequence check or a
        // line feed would split the log line.
        if (byte < 0x20 || byte == 0x7F) {
            AppendEscaped(out, byte);
            ++at;
            continue;
        }
        const std::size_t length = Utf8SequenceLength(text, at);
        if (length == 0) {
            AppendEscaped(out, byte);
            ++at;
            continue;
        }
        out.append(text, at, length);
        at += length;
    }
    if (at < text.size()) out += "...(" + std::to_string(text.size() - at) + " more bytes)";
    return out;
}

void MaskRecordSecrets(RequestRecord& record) {
    for (auto& header : record.headers) {
        for (const char* secret : kSecretHeaders) {
            // HTTP header names ignore case, so "authorization" has to match too.
            if (strcasecmp(header.first.c_str(), secret) == 0) {
                header.second = MaskedForm(header.second);
            }
        }
    }
    Json::Value body;
    if (!ParseRequestBody(record.body, body) || !body.isObject()) return;
    for (const char* member : kSecretMembers) {
        // For a missing member, operator[] adds a null to the parsed copy only; record.body stays
        // as it is. Other types are skipped.
        if (!body[member].isString()) continue;
        const std::string value = body[member].asString();
        const std::string before = record.body;
        MaskMember(record.body, value);
        // Written in some other escaping than ours: show the whole body as hidden rather
        // than risk the value in clear.
        if (record.body == before && !value.empty()) {
            record.body = "(body hidden: " + std::to_string(before.size()) + " bytes)";
            return;
        }
    }
}

// The limit applies to the target, each header name, each header value and the body separately, so
// a line can be longer than it. `outcome` is added unescaped and must be a single line already.
std::string FormatRequestLine(const RequestRecord& record, const std::string& outcome) {
    std::string line = record.method + " " + EscapeForLine(record.target);
    for (const auto& header : record.headers) {
        line += " [" + EscapeForLine(header.first) + ": " + EscapeForLine(header.second) + "]";
    }
    line += record.body.empty() ? " no body" : " body=" + EscapeForLine(record.body);
    line += " -> " + outcome;
    return line;
}

SimLog::SimLog(TimestampStyle style, std::FILE* out)
    : style_(style), out_(out), start_(std::chrono::steady_clock::now()) {}

std::string SimLog::Stamp() const {
    // Stays empty for TimestampStyle::None.
    char text[48] = "";
    if (style_ == TimestampStyle::Elapsed) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start_);
        // 61005 ms are shown as "+61.005 ".
        std::snprintf(text, sizeof text, "+%lld.%03lld ",
                      static_cast<long long>(elapsed.count() / 1000),
                      static_cast<long long>(elapsed.count() % 1000));
    } else if (style_ == TimestampStyle::Clock) {
        const auto now = std::chrono::system_clock::now();
        const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
        // Taken from the same `now` as the seconds, so the two parts belong to one moment.
        const auto millis =
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
            1000;
        std::tm local{};
        localtime_r(&seconds, &local);
        std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d ", local.tm_hour, local.tm_min,
                      local.tm_sec, static_cast<int>(millis));
    }
    return text;
}

void SimLog::Line(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stamped under the lock, so that stamps are taken in the order in which the lines are
    // written.
    const std::string line = Stamp() + text + "\n";
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
}
