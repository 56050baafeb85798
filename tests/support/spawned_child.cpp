/*
 * Starts a child process with its three standard streams connected to pipes. SpawnWithPipes makes
 * the pipes, builds the argument and environment arrays through the helpers, spawns the program
 * and closes the child's ends in this process. The result holds plain numbers with no destructor,
 * so the caller has to close the three descriptors and wait for the pid.
 */
#include "tests/support/spawned_child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace {

std::vector<std::string> ChangedEnvironment(const EnvironmentChanges& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        // Every variable named in `changes` is dropped here and added below only if it has a
        // value, so no name appears twice. A=1 and B=2 with A mapped to 3 and B to nullopt give
        // just A=3.
        if (changes.count(name) == 0) result.push_back(text);
    }
    for (const auto& [name, value] : changes)
        if (value) result.push_back(name + "=" + *value);
    return result;
}

// The pointers lead into `texts`, which must stay alive and unchanged while they are used. The
// closing null ends the array, as posix_spawn expects.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

void ClosePipe(int (&fds)[2]) {
    for (int& fd : fds) {
        // A pipe that was never made still holds -1 and is skipped.
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

}  // namespace

SpawnedChild SpawnWithPipes(const std::vector<std::string>& arguments,
                            const EnvironmentChanges& environment) {
    if (arguments.empty()) throw std::runtime_error("no program to run");
    signal(SIGPIPE, SIG_IGN);
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    // Close-on-exec keeps the original descriptors out of the child; the copies made by dup2 below
    // lack the flag and survive. Otherwise the child would hold the write end of its own input and
    // never see it end.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ClosePipe(in);
        ClosePipe(out);
        ClosePipe(err);
        throw std::runtime_error(std::string("no pipes: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    std::vector<std::string> argumentTexts = arguments;
    std::vector<std::string> environmentTexts = ChangedEnvironment(environment);
    std::vector<char*> argv = Pointers(argumentTexts);
    std::vector<char*> envp = Pointers(environmentTexts);
    SpawnedChild child;
    const int spawned =
        posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While this process held the write ends, reading the child's output would not reach an end
    // after the child exits.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // posix_spawn returns the error number itself, so the message uses `spawned` rather than
    // errno.
    if (spawned != 0) {
        for (int fd : {in[1], out[0], err[0]}) close(fd);
        throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(spawned));
    }
    child.input = in[1];
    child.output = out[0];
    child.error = err[0];
    return child;
}
