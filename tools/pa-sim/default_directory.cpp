/*
 * Looks for the directory file relative to the running program and falls back to the path set at
 * build time when that file cannot be read.
 */
#include "tools/pa-sim/default_directory.h"

#include <unistd.h>

#include <climits>

std::string DefaultDirectoryPath() {
    char program[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length > 0) {
        const std::string path(program, static_cast<size_t>(length));
        const std::string installed =
            path.substr(0, path.rfind('/') + 1) + PA_SIM_INSTALLED_DIRECTORY;
        if (access(installed.c_str(), R_OK) == 0) return installed;
    }
    return PA_SIM_SOURCE_DIRECTORY;
}
