/*
 * Formats events as text lines and writes them to one stream. The public methods build the whole
 * line before taking the lock, and PrintLine alone writes to out_, under mutex_, so lines from
 * several threads do not mix.
 */
#include "tools/fephost/event_printer.h"

#include "tools/fephost/terminal_text.h"

EventPrinter::EventPrinter(std::FILE* out, bool timestamps)
    : out_(out), timestamps_(timestamps), start_(std::chrono::steady_clock::now()) {}

void EventPrinter::PrintLog(int rtuNumber, unsigned level, const std::string& gbkText) {
    PrintLine("log rtu=" + std::to_string(rtuNumber) + " level=" + std::to_string(level) + " " +
              GbkToTerminalText(gbkText));
}

void EventPrinter::PrintReport(uint16_t rtuNumber, uint16_t kind, uint8_t value) {
    PrintLine("report rtu=" + std::to_string(rtuNumber) + " kind=" + std::to_string(kind) +
              " value=" + std::to_string(value));
}

void EventPrinter::PrintQueueLength(int rtuNumber, int count) {
    PrintLine("queued rtu=" + std::to_string(rtuNumber) + " count=" + std::to_string(count));
}

void EventPrinter::PrintLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (timestamps_) {
        // Read under the lock, so the stamps never run backwards from line to line.
        const std::chrono::duration<double> since = std::chrono::steady_clock::now() - start_;
        std::fprintf(out_, "+%.3f ", since.count());
    }
    // fwrite goes by length, so a % or a zero byte in the text has no special effect.
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}
