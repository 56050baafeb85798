#pragma once
// Starting a program as a child of a test, with its standard input, output and error on
// pipes, for ChildProcess (child_process.h), which the end-to-end tests and the soak use.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

// Variables to change in the child's environment: a name mapped to nullopt is removed.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

struct SpawnedChild {
    pid_t pid = -1;
    int input = -1;   // write end of the child's standard input
    int output = -1;  // read end of its standard output
    int error = -1;   // read end of its standard error
};

// Starts `arguments[0]` with `arguments`, in this process's environment changed by
// `environment`. Ignores SIGPIPE in this process from then on, so that writing to a child that
// has gone fails instead of ending the test. Throws, closing every pipe, when it cannot start.
SpawnedChild SpawnWithPipes(const std::vector<std::string>& arguments,
                            const EnvironmentChanges& environment);
