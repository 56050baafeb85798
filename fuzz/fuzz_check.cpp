/*
 * Prints the broken promise with its place and condition, and flushes it before the abort ends the
 * process.
 */
#include "fuzz/fuzz_check.h"

#include <cstdio>
#include <cstdlib>

void FuzzCheckFailed(const char* file, int line, const char* condition, const char* what) {
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s (%s)\n", file, line, what, condition);
    std::fflush(stderr);
    std::abort();
}
