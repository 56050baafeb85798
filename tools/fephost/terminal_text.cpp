#include "tools/fephost/terminal_text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>

namespace {

std::string HexEscape(const char* prefix, unsigned char byte) {
    char text[8];
    std::snprintf(text, sizeof text, "%s%02X", prefix, byte);
    return text;
}

// Owns one conversion descriptor; a descriptor is not shared between calls or threads.
class GbkConverter {
  public:
    GbkConverter() : descriptor_(iconv_open("UTF-8", "GBK")) {}
    ~GbkConverter() {
        if (usable()) iconv_close(descriptor_);
    }
    GbkConverter(const GbkConverter&) = delete;
    GbkConverter& operator=(const GbkConverter&) = delete;

    bool usable() const { return descriptor_ != reinterpret_cast<iconv_t>(-1); }

    // Converts as much of [*input, *input + *left) as forms whole GBK characters and returns
    // it as UTF-8. Stops at the end or in front of a byte that is not GBK.
    std::string ConvertRun(char** input, std::size_t* left) {
        std::string utf8;
        char buffer[1024];
        while (*left > 0) {
            char* write = buffer;
            std::size_t room = sizeof buffer;
            const std::size_t result = iconv(descriptor_, input, left, &write, &room);
            utf8.append(buffer, static_cast<std::size_t>(write - buffer));
            if (result != static_cast<std::size_t>(-1) || errno != E2BIG) break;
        }
        return utf8;
    }

  private:
    iconv_t descriptor_;
};

}  // namespace

std::string EscapeControls(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            out += HexEscape("\\x", byte);
        } else if (byte == 0xC2 && i + 1 < utf8.size() &&
                   static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
            // U+0080 to U+009F: control characters that a terminal may act on.
            out += HexEscape("\\u00", static_cast<unsigned char>(utf8[++i]));
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

std::string GbkToTerminalText(const std::string& gbk) {
    GbkConverter converter;
    std::string out;
    std::string input = gbk;  // iconv wants a mutable pointer
    char* next = input.data();
    std::size_t left = input.size();
    while (left > 0) {
        if (converter.usable()) out += EscapeControls(converter.ConvertRun(&next, &left));
        if (left == 0) break;
        // Not GBK here (or no converter at all): show the byte and go on after it.
        out += HexEscape("\\x", static_cast<unsigned char>(*next));
        ++next;
        --left;
    }
    return out;
}
