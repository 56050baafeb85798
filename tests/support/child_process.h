#pragma once
// A program run as a child of a test or of the soak, with its standard input on a pipe and its
// standard output and error read, as they come, on threads of their own: a child never blocks
// on a full pipe, however much it writes and whatever the test is doing.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/spawned_child.h"

enum class ChildStream { kOutput, kError };

// How a child ended: by exiting with a status, or by a signal.
struct ChildEnd {
    bool bySignal = false;
    int number = 0;  // the exit status or the signal; -1 when the system could not tell

    static ChildEnd Exited(int status) { return {false, status}; }
    static ChildEnd Signalled(int signal) { return {true, signal}; }
    // As a shell tells it: the exit status, or 128 + the signal.
    int ShellStatus() const { return bySignal ? 128 + number : number; }
};

bool operator==(const ChildEnd& a, const ChildEnd& b);
bool operator!=(const ChildEnd& a, const ChildEnd& b);
void PrintTo(const ChildEnd& end, std::ostream* out);  // for a test's failure message

// The end a test expects of a child that exits with `status`.
inline std::optional<ChildEnd> ExitedWith(int status) {
    return ChildEnd::Exited(status);
}

class ChildProcess {
  public:
    // Called on the stream's reader thread for every line, without its line end, in order.
    using LineHandler = std::function<void(ChildStream stream, const std::string& line)>;

    // Starts `arguments[0]` with `arguments`, in this process's environment changed by
    // `environment`. Every line goes to `handler` when there is one (a long run keeps none),
    // else it is kept for the reads below. Throws when the child cannot start.
    explicit ChildProcess(const std::vector<std::string>& arguments,
                          const EnvironmentChanges& environment = {},
                          LineHandler handler = nullptr);
    ~ChildProcess();  // kills the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }  // for sending the child a signal or reading its memory

    // Writes to the child's standard input (from any thread); false when the child no longer
    // reads it.
    bool Write(const std::string& text);
    void CloseInput();

    // Waits for the child to end and, within the same limit, for the last lines of both
    // streams; nullopt when the child still runs after `limit`.
    std::optional<ChildEnd> WaitForEnd(std::chrono::milliseconds limit);

    // Reading in turn: the next line of a stream not read so far, false when none came within
    // `limit` or the stream ended; everything not read so far once the stream ends or `limit`
    // passes.
    bool ReadOutputLine(std::string& line, std::chrono::milliseconds limit);
    bool ReadErrorLine(std::string& line, std::chrono::milliseconds limit);
    std::string ReadRestOfOutput(std::chrono::milliseconds limit);
    std::string ReadRestOfError(std::chrono::milliseconds limit);

    // Looking back over every output line, whatever was read in turn: the index of the first
    // one at or after `from` that matches `pattern`, waiting up to `limit` for it (nullopt
    // when none came); the lines; the lines from `from` on that match `pattern`.
    std::optional<std::size_t> WaitForLine(const std::regex& pattern, std::size_t from,
                                           std::chrono::milliseconds limit);
    std::vector<std::string> OutputLines() const;
    std::vector<std::string> ErrorLines() const;
    std::vector<std::string> Matching(const std::regex& pattern, std::size_t from = 0) const;

  private:
    struct Lines {
        std::vector<std::string> all;
        std::size_t read = 0;  // how many the reads in turn have taken
        bool unended = false;  // the last line had no line end
        bool ended = false;    // the stream is closed: no more lines come
    };
    void ReadStream(int fd, ChildStream stream);
    void Keep(ChildStream stream, std::string line, bool unended);
    Lines& LinesOf(ChildStream stream) { return stream == ChildStream::kOutput ? output_ : error_; }
    bool ReadLine(ChildStream stream, std::string& line, std::chrono::milliseconds limit);
    std::string ReadRest(ChildStream stream, std::chrono::milliseconds limit);

    pid_t pid_ = -1;
    LineHandler handler_;

    std::mutex inputMutex_;
    int input_ = -1;

    std::mutex endMutex_;  // one waiter at a time reaps the child
    std::optional<ChildEnd> end_;

    mutable std::mutex linesMutex_;
    std::condition_variable grew_;
    Lines output_;
    Lines error_;
    // Set on destruction: the readers then give up on streams that a grandchild holds open.
    std::atomic<bool> stopping_{false};

    std::thread outputReader_;
    std::thread errorReader_;
};
