#pragma once
// The two streams of a program that the soak runs, each in a file of its own as its lines
// come, so that a long run's logs can be followed as it goes and read again at the end.

#include <cstdio>
#include <string>

#include "tests/support/child_process.h"

class StreamLogs {
  public:
    // Writes to `prefix` + ".out" and + ".err". Throws when it cannot.
    explicit StreamLogs(const std::string& prefix);
    ~StreamLogs();
    StreamLogs(const StreamLogs&) = delete;
    StreamLogs& operator=(const StreamLogs&) = delete;

    // From the stream's reader thread: each file has one writer.
    void Add(ChildStream stream, const std::string& line);

  private:
    std::FILE* output_ = nullptr;
    std::FILE* error_ = nullptr;
};
