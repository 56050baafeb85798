#include <cstdarg>
#include <cstdio>

#include "host/host_log.h"
#include "protocol/pa_protocol.h"
#include "runtime/worker_threads.h"

namespace {

constexpr size_t kLogLineSize = 4096;

// Length of `text` without a GBK lead byte that lost its trail byte when the line was cut.
size_t WholeCharacters(const char* text, size_t length) {
    size_t i = 0;
    while (i < length) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const size_t width = (byte >= 0x81 && byte <= 0xFE) ? 2 : 1;
        if (i + width > length) break;
        i += width;
    }
    return i;
}

}  // namespace

void CPaProtocol::Log(unsigned level, const char* format, ...) {
    const int rtuNumber = RtuNumber();  // asked on every call, also when nothing is written
    if (format == nullptr) return;

    char line[kLogLineSize];
    va_list args;
    va_start(args, format);
    const int produced = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (produced <= 0) return;

    size_t length = static_cast<size_t>(produced);
    if (length >= sizeof line) length = WholeCharacters(line, sizeof line - 1);
    line[length] = '\0';
    if (length == 0) return;
    // The line goes as a value of "%s", so a server text holding '%' is never a format.
    HostCall([&] { return HostLog(2, rtuNumber, level, "%s", line); });
}
