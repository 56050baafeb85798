#pragma once
// How long the end of an object, or of the module's last use, waits for a thread inside a host
// call before it abandons it (docs/architecture.md, the end of an object's life).

#include <chrono>

constexpr std::chrono::milliseconds kHostCallBound{500};
