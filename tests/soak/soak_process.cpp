/*
 * Runs a child program with pipes on its three standard streams and turns its output into lines.
 * One reader thread per stream copies the raw bytes to a log file and hands each line to the
 * handler, while the owner's thread writes input and waits for the end. The logs must stay open
 * until both readers are joined, which fixes the order of the teardown.
 */
#include "tests/soak/soak_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tests/support/spawned_child.h"

namespace {

// Empties a log left by an earlier run under the same prefix.
std::FILE* OpenLog(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) throw std::runtime_error("cannot write " + path);
    return file;
}

}  // namespace

SoakProcess::SoakProcess(const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment,
                         const std::string& logPrefix, LineHandler handler)
    : handler_(std::move(handler)) {
    if (arguments.empty()) throw std::runtime_error("no program to run");
    outputLog_ = OpenLog(logPrefix + ".out");
    errorLog_ = OpenLog(logPrefix + ".err");

    EnvironmentChanges changes;
    for (const auto& [name, value] : environment) changes[name] = value;
    const SpawnedChild child = SpawnWithPipes(arguments, changes);
    pid_ = child.pid;
    input_ = child.input;
    // The readers start last, when the handler and both logs are in place. Each owns its
    // descriptor and closes it at end of stream. The handler can run on both threads at once, so
    // it has to lock what it shares.
    outputReader_ =
        std::thread([this, fd = child.output] { ReadStream(fd, Stream::kOutput, outputLog_); });
    errorReader_ =
        std::thread([this, fd = child.error] { ReadStream(fd, Stream::kError, errorLog_); });
}

// A program still running is killed and reaped first, which lets the readers reach the end of
// their streams; the logs are closed after the joins because ReadStream writes to them.
SoakProcess::~SoakProcess() {
    if (!status_) {
        kill(pid_, SIGKILL);
        WaitForExit(std::chrono::milliseconds(10000));
    }
    {
        std::lock_guard<std::mutex> lock(inputMutex_);
        if (input_ >= 0) close(input_);
        input_ = -1;
    }
    if (outputReader_.joinable()) outputReader_.join();
    if (errorReader_.joinable()) errorReader_.join();
    std::fclose(outputLog_);
    std::fclose(errorLog_);
}

// A pipe may take only part of the text, so the loop continues from what was written. Holding the
// lock throughout keeps texts from different threads from mixing.
bool SoakProcess::Write(const std::string& text) {
    std::lock_guard<std::mutex> lock(inputMutex_);
    size_t written = 0;
    while (input_ >= 0 && written < text.size()) {
        const ssize_t n = write(input_, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<size_t>(n);
    }
    return input_ >= 0;
}

// Polls every 5 ms, and a zero limit makes a single check. The status is remembered because a
// process can be reaped only once. An end by signal 9 gives 128 + 9 = 137.
std::optional<int> SoakProcess::WaitForExit(std::chrono::milliseconds limit) {
    if (status_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (done < 0 && errno != EINTR) {
            status_ = -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The last lines are in once both streams have ended.
    if (outputReader_.joinable()) outputReader_.join();
    if (errorReader_.joinable()) errorReader_.join();
    return status_;
}

// `pending` carries an unfinished line over to the next read: "ab\ncd" delivers "ab" and keeps
// "cd", and a following "e\n" then delivers "cde".
void SoakProcess::ReadStream(int fd, Stream stream, std::FILE* log) {
    std::string pending;
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::fwrite(chunk, 1, static_cast<size_t>(n), log);
        std::fflush(log);  // so that a long run's logs can be followed as it goes
        pending.append(chunk, static_cast<size_t>(n));
        size_t begin = 0;
        for (size_t end; (end = pending.find('\n', begin)) != std::string::npos; begin = end + 1) {
            handler_(stream, pending.substr(begin, end - begin));
        }
        pending.erase(0, begin);
    }
    // A last line without a line end still reaches the handler.
    if (!pending.empty()) handler_(stream, pending);
    std::fflush(log);
    close(fd);
}
