/*
 * Starts the simulator as a child process, waits until it accepts TCP connections, reads its CPU
 * time from /proc and ends it again. The constructor picks a free port and hands it to StartOn,
 * which spawns the program and polls the port; a false result leads to another port. Once
 * construction succeeds, `pid_` names a child that has not been reaped, which CpuSeconds and the
 * destructor rely on.
 */
#include "bench/sim_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

// The port is released before the simulator binds it, so another process can take it in between; a
// new attempt picks a new port. With the start limit, five silent attempts take about 50 seconds.
constexpr int kAttempts = 5;
constexpr auto kStartLimit = std::chrono::seconds(10);
constexpr auto kStopLimit = std::chrono::seconds(5);

// Port 0 leaves the choice of a port to the kernel when the address is bound.
sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A port of 127.0.0.1 that was free a moment ago; the simulator is told to listen on it.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    // bind with port 0 makes the kernel choose; getsockname then writes the chosen port back into
    // `address`.
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    close(fd);
    if (!bound) throw std::runtime_error("no free port on 127.0.0.1");
    return ntohs(address.sin_port);
}

// One connection attempt, closed without sending a byte; a refused connect simply means not yet.
bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const sockaddr_in address = Loopback(port);
    const bool connected =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

}  // namespace

// Only a false from StartOn is tried again; an exception, such as for a program that cannot be
// spawned, ends construction at once.
SimProcess::SimProcess(const std::string& program, const std::vector<std::string>& extraArguments,
                       const std::string& cpuList) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int port = FreePort();
        if (StartOn(port, program, extraArguments, cpuList)) {
            address_ = "127.0.0.1:" + std::to_string(port);
            return;
        }
    }
    throw std::runtime_error(program + " did not start listening on 127.0.0.1");
}

SimProcess::~SimProcess() {
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
    // waitpid gives 0 while the child still runs and reaps it once it has ended. After the limit
    // SIGKILL, which cannot be caught, lets the blocking wait finish.
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

double SimProcess::CpuSeconds() const {
    std::ifstream file("/proc/" + std::to_string(pid_) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    // The command name in parentheses may hold blanks; the fields after it do not.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    // Skips the parenthesis and the blank after it, so the first field read is the state.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    // After the name: state is field 3, utime 14 and stime 15.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number >= 14) ticks += std::stod(field);
    }
    // The fields count clock ticks: at 100 ticks a second, utime 250 and stime 50 give 3.0
    // seconds.
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool SimProcess::StartOn(int port, const std::string& program,
                         const std::vector<std::string>& extraArguments,
                         const std::string& cpuList) {
    std::vector<std::string> arguments;
    // taskset sets the CPUs and becomes the simulator, so every thread of it runs there.
    if (!cpuList.empty()) arguments = {"taskset", "-c", cpuList};
    for (const std::string& argument :
         {program, std::string("--listen"), "127.0.0.1:" + std::to_string(port),
          std::string("--no-stdin"), std::string("--timestamps"), std::string("none")}) {
        arguments.push_back(argument);
    }
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    // `argv` points into the strings of `arguments`, which must therefore stay unchanged until the
    // spawn; the null pointer ends the list.
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The p variant searches PATH, which finds taskset. Failure comes back as the return value,
    // not in errno.
    const int failure =
        posix_spawnp(&pid_, arguments.front().c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failure != 0) {
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(failure));
    }

    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Accepts(port)) return true;
        // A child that ended is reaped here, so there is nothing left to kill before the next
        // attempt.
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Still running but not listening: it is killed and reaped, so that a further attempt does not
    // overwrite the `pid_` of a live child.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    return false;
}
