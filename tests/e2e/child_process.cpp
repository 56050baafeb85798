/*
 * Runs a child process for the tests and talks to it through pipes. The constructor takes the pid
 * and the pipe ends from SpawnWithPipes; both output streams are read through Fill, which appends
 * to a buffer that ReadLine and ReadRest take from. The reads and WaitForExit work against a
 * steady-clock deadline. Once WaitForExit has reaped the child, exited_ keeps the destructor from
 * signalling that pid.
 */
#include "tests/e2e/child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative, because poll takes a negative timeout as a wait without limit.
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const EnvironmentChanges& environment) {
    const SpawnedChild child = SpawnWithPipes(arguments, environment);
    pid_ = child.pid;
    input_ = child.input;
    output_.fd = child.output;
    error_.fd = child.error;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGKILL);
        // Reaps the killed child, which would otherwise stay behind as a zombie.
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {input_, output_.fd, error_.fd})
        if (fd >= 0) close(fd);
}

bool ChildProcess::Write(const std::string& text) {
    size_t written = 0;
    // A pipe may take only part of the text, so the loop goes on from what was written.
    while (input_ >= 0 && written < text.size()) {
        const ssize_t n = write(input_, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<size_t>(n);
    }
    return input_ >= 0;
}

void ChildProcess::CloseInput() {
    if (input_ >= 0) close(input_);
    // Keeps the destructor from closing the descriptor a second time.
    input_ = -1;
}

bool ChildProcess::Fill(Stream& stream, std::chrono::milliseconds limit) {
    if (stream.ended) return false;
    pollfd ready{stream.fd, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(limit.count()));
    // True does not mean that data came: a timeout and an interrupted wait return it too.
    if (polled <= 0) return polled == 0 || errno == EINTR;
    char chunk[4096];
    const ssize_t n = read(stream.fd, chunk, sizeof chunk);
    if (n <= 0) {
        stream.ended = true;
        return false;
    }
    stream.buffer.append(chunk, static_cast<size_t>(n));
    return true;
}

bool ChildProcess::ReadLine(Stream& stream, std::string& line, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const size_t end = stream.buffer.find('\n');
        if (end != std::string::npos) {
            line = stream.buffer.substr(0, end);
            stream.buffer.erase(0, end + 1);
            return true;
        }
        // An unfinished line stays in the buffer for a later call or for ReadRest.
        if (Clock::now() >= deadline) return false;
        if (!Fill(stream, std::chrono::milliseconds(RemainingMs(deadline)))) {
            if (stream.ended) return false;
        }
    }
}

std::string ChildProcess::ReadRest(Stream& stream, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!stream.ended && Clock::now() < deadline)
        Fill(stream, std::chrono::milliseconds(RemainingMs(deadline)));
    std::string rest;
    // Takes what has arrived, also at the deadline, and leaves the buffer empty.
    rest.swap(stream.buffer);
    return rest;
}

bool ChildProcess::ReadOutputLine(std::string& line, std::chrono::milliseconds limit) {
    return ReadLine(output_, line, limit);
}

bool ChildProcess::ReadErrorLine(std::string& line, std::chrono::milliseconds limit) {
    return ReadLine(error_, line, limit);
}

std::string ChildProcess::ReadRestOfOutput(std::chrono::milliseconds limit) {
    return ReadRest(output_, limit);
}

std::string ChildProcess::ReadRestOfError(std::chrono::milliseconds limit) {
    return ReadRest(error_, limit);
}

// Returns nothing both when time runs out and when a signal ended the child. Later calls repeat
// the stored result.
std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!exited_) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            exited_ = true;
            signalled_ = WIFSIGNALED(status);
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (signalled_) return std::nullopt;
    return status_;
}
