#pragma once
// The fuzz targets' assertion: a broken promise ends the run as a crash, so that libFuzzer
// keeps the input that caused it. Active in every build type (NDEBUG does not matter).

[[noreturn]] void FuzzCheckFailed(const char* file, int line, const char* condition,
                                  const char* what);

#define FUZZ_CHECK(condition, what)                                              \
    do {                                                                         \
        if (!(condition)) FuzzCheckFailed(__FILE__, __LINE__, #condition, what); \
    } while (false)
