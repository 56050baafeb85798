/*
 * Reads a descriptor on its own thread, cuts the input into lines and calls the handler there, so
 * the handler must cope with running beside the other threads. Stop sets a flag that the loop sees
 * within about one poll interval, then joins; it must not be called from the handler, since a
 * thread cannot join itself.
 */
#include "tools/pa-sim/command_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

constexpr int kPollMilliseconds = 100;
constexpr std::size_t kMaxLine = 4096;  // a longer line is cut

}  // namespace

CommandInput::CommandInput(int fd, LineHandler handler)
    : fd_(fd), handler_(std::move(handler)), thread_([this] { Loop(); }) {}

CommandInput::~CommandInput() {
    Stop();
}

void CommandInput::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void CommandInput::Loop() {
    std::string pending;
    while (!stop_) {
        pollfd entry{fd_, POLLIN, 0};
        const int ready = poll(&entry, 1, kPollMilliseconds);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return;
        if (ready == 0) continue;
        char buffer[512];
        const ssize_t got = read(fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // End of input, or a terminal that we may not read from (a background job): the
        // simulator goes on without commands.
        if (got <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end = pending.find('\n'); end != std::string::npos;
             end = pending.find('\n')) {
            handler_(pending.substr(0, std::min(end, kMaxLine)));
            pending.erase(0, end + 1);
        }
        // Bounds memory while no newline comes: the first 4096 bytes stay, and later ones are
        // appended and cut off again.
        if (pending.size() > kMaxLine) pending.resize(kMaxLine);
    }
    if (!pending.empty() && !stop_) handler_(pending);
}
