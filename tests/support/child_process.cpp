/*
 * Runs a child program and gathers what it writes. Two reader threads split its streams into lines
 * and pass each to Keep, which hands it to the handler or stores it; the reading and searching
 * methods wait on grew_ for stored lines. Three mutexes divide the state: one for the input pipe,
 * one for the child's end and one for the lines. WaitForEnd reaps the child once and remembers how
 * it ended, and the destructor uses it after a kill, before it joins the readers.
 */
#include "tests/support/child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often a reader looks whether the child's object is going away.
constexpr int kReaderTurnMs = 100;

}  // namespace

bool operator==(const ChildEnd& a, const ChildEnd& b) {
    return a.bySignal == b.bySignal && a.number == b.number;
}

bool operator!=(const ChildEnd& a, const ChildEnd& b) {
    return !(a == b);
}

void PrintTo(const ChildEnd& end, std::ostream* out) {
    *out << (end.bySignal ? "ended by signal " : "exit status ") << end.number;
}

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const EnvironmentChanges& environment, LineHandler handler)
    : handler_(std::move(handler)) {
    const SpawnedChild child = SpawnWithPipes(arguments, environment);
    pid_ = child.pid;
    input_ = child.input;
    // The readers start last, since they may call the handler before this constructor returns.
    // Each owns its descriptor and closes it at the end of ReadStream.
    outputReader_ =
        std::thread([this, fd = child.output] { ReadStream(fd, ChildStream::kOutput); });
    errorReader_ = std::thread([this, fd = child.error] { ReadStream(fd, ChildStream::kError); });
}

ChildProcess::~ChildProcess() {
    bool running = false;
    {
        // Released before WaitForEnd is called, which takes the same mutex.
        std::lock_guard<std::mutex> lock(endMutex_);
        running = !end_;
    }
    if (running) {
        kill(pid_, SIGKILL);
        WaitForEnd(milliseconds(10000));
    }
    CloseInput();
    stopping_ = true;
    outputReader_.join();
    errorReader_.join();
}

bool ChildProcess::Write(const std::string& text) {
    // Held for the whole text, so that texts from two threads don't mix when the pipe takes one in
    // parts.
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

void ChildProcess::CloseInput() {
    std::lock_guard<std::mutex> lock(inputMutex_);
    if (input_ >= 0) close(input_);
    input_ = -1;
}

std::optional<ChildEnd> ChildProcess::WaitForEnd(milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    {
        std::lock_guard<std::mutex> lock(endMutex_);
        while (!end_) {
            int status = 0;
            // Polling with WNOHANG lets the limit hold, and a limit of 0 takes a single look. Once
            // reaped, the pid may pass to another process, so end_ keeps the result and waitpid is
            // not called again.
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                end_ = WIFSIGNALED(status) ? ChildEnd::Signalled(WTERMSIG(status))
                                           : ChildEnd::Exited(WEXITSTATUS(status));
                break;
            }
            if (done < 0 && errno != EINTR) {
                end_ = ChildEnd::Exited(-1);
                break;
            }
            if (Clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(milliseconds(2));
        }
    }
    // The last lines are in once both streams have ended.
    std::unique_lock<std::mutex> lock(linesMutex_);
    // The outcome of this wait is not looked at: when another process holds a stream open past the
    // deadline, the child's end is still returned, though lines may yet come.
    grew_.wait_until(lock, deadline, [this] { return output_.ended && error_.ended; });
    std::lock_guard<std::mutex> endLock(endMutex_);
    return end_;
}

void ChildProcess::ReadStream(int fd, ChildStream stream) {
    std::string pending;
    char chunk[65536];
    while (!stopping_) {
        pollfd ready{fd, POLLIN, 0};
        // The timeout brings the loop back to stopping_ even when the stream is quiet. A stream
        // closed at the other end wakes it too, and read then returns 0.
        const int polled = poll(&ready, 1, kReaderTurnMs);
        if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
        const ssize_t n = polled < 0 ? -1 : read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(chunk, static_cast<size_t>(n));
        size_t begin = 0;
        // Only whole lines go out here, and the tail waits in `pending`: reading "ab\ncd" and then
        // "e\n" gives "ab" and then "cde".
        for (size_t end; (end = pending.find('\n', begin)) != std::string::npos; begin = end + 1) {
            Keep(stream, pending.substr(begin, end - begin), false);
        }
        pending.erase(0, begin);
    }
    if (!pending.empty()) Keep(stream, pending, true);
    close(fd);
    std::lock_guard<std::mutex> lock(linesMutex_);
    // Set after the last Keep, so whoever sees `ended` also has every line.
    LinesOf(stream).ended = true;
    grew_.notify_all();
}

void ChildProcess::Keep(ChildStream stream, std::string line, bool unended) {
    // With a handler nothing is stored, so the reading methods find no lines, and `unended` is not
    // passed on.
    if (handler_) {
        handler_(stream, line);  // outside the lock: it takes locks of its own
        return;
    }
    std::lock_guard<std::mutex> lock(linesMutex_);
    Lines& lines = LinesOf(stream);
    lines.all.push_back(std::move(line));
    lines.unended = unended;
    grew_.notify_all();
}

bool ChildProcess::ReadLine(ChildStream stream, std::string& line, milliseconds limit) {
    std::unique_lock<std::mutex> lock(linesMutex_);
    Lines& lines = LinesOf(stream);
    const bool come =
        grew_.wait_for(lock, limit, [&] { return lines.read < lines.all.size() || lines.ended; });
    // A stream that has ended still hands out its remaining lines, one per call.
    if (!come || lines.read == lines.all.size()) return false;
    line = lines.all[lines.read++];
    return true;
}

std::string ChildProcess::ReadRest(ChildStream stream, milliseconds limit) {
    std::unique_lock<std::mutex> lock(linesMutex_);
    Lines& lines = LinesOf(stream);
    grew_.wait_for(lock, limit, [&] { return lines.ended; });
    std::string rest;
    for (; lines.read < lines.all.size(); ++lines.read) {
        rest += lines.all[lines.read];
        // Puts back the line ends that ReadStream cut off, except after a last line that had none:
        // "a\nb" comes back as "a\nb" and not as "a\nb\n".
        if (lines.read + 1 < lines.all.size() || !lines.unended) rest += '\n';
    }
    return rest;
}

bool ChildProcess::ReadOutputLine(std::string& line, milliseconds limit) {
    return ReadLine(ChildStream::kOutput, line, limit);
}

bool ChildProcess::ReadErrorLine(std::string& line, milliseconds limit) {
    return ReadLine(ChildStream::kError, line, limit);
}

std::string ChildProcess::ReadRestOfOutput(milliseconds limit) {
    return ReadRest(ChildStream::kOutput, limit);
}

std::string ChildProcess::ReadRestOfError(milliseconds limit) {
    return ReadRest(ChildStream::kError, limit);
}

std::optional<std::size_t> ChildProcess::WaitForLine(const std::regex& pattern, std::size_t from,
                                                     milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::unique_lock<std::mutex> lock(linesMutex_);
    // `next` keeps its place over the waits, so a line is matched only once per call. A spurious
    // wake finds nothing new and waits again, and a timeout gives up only when no line came in
    // with it.
    for (std::size_t next = from;;) {
        for (; next < output_.all.size(); ++next) {
            if (std::regex_match(output_.all[next], pattern)) return next;
        }
        if (output_.ended) return std::nullopt;
        if (grew_.wait_until(lock, deadline) == std::cv_status::timeout &&
            next == output_.all.size()) {
            return std::nullopt;
        }
    }
}

std::vector<std::string> ChildProcess::OutputLines() const {
    std::lock_guard<std::mutex> lock(linesMutex_);
    return output_.all;
}

std::vector<std::string> ChildProcess::ErrorLines() const {
    std::lock_guard<std::mutex> lock(linesMutex_);
    return error_.all;
}

std::vector<std::string> ChildProcess::Matching(const std::regex& pattern, std::size_t from) const {
    std::lock_guard<std::mutex> lock(linesMutex_);
    std::vector<std::string> found;
    for (std::size_t i = from; i < output_.all.size(); ++i) {
        if (std::regex_match(output_.all[i], pattern)) found.push_back(output_.all[i]);
    }
    return found;
}
