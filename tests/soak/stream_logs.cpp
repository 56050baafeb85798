/*
 * Writes each line to the file of its stream and flushes it at once, so that a reader of the log
 * sees it without waiting for a buffer to fill.
 */
#include "tests/soak/stream_logs.h"

#include <stdexcept>

namespace {

std::FILE* OpenLog(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) throw std::runtime_error("cannot write " + path);
    return file;
}

}  // namespace

StreamLogs::StreamLogs(const std::string& prefix) : output_(OpenLog(prefix + ".out")) {
    try {
        error_ = OpenLog(prefix + ".err");
    } catch (...) {
        // No destructor runs for an object whose constructor threw, so the first file is closed
        // here.
        std::fclose(output_);
        throw;
    }
}

StreamLogs::~StreamLogs() {
    std::fclose(output_);
    std::fclose(error_);
}

void StreamLogs::Add(ChildStream stream, const std::string& line) {
    std::FILE* file = stream == ChildStream::kOutput ? output_ : error_;
    std::fwrite(line.data(), 1, line.size(), file);
    std::fputc('\n', file);
    std::fflush(file);
}
