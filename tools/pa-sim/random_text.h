#pragma once
// Unpredictable texts for application ids and tokens.

#include <cstddef>
#include <string>

// `bytes` bytes from the kernel's random source, written as 2 * `bytes` lower-case hex digits.
// Throws std::runtime_error when the source fails.
std::string RandomHex(std::size_t bytes);
