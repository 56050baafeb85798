#pragma once
// UTF-8 checks for texts that go on the wire and into the simulator's log.

#include <cstddef>
#include <string>

// Length of the well-formed UTF-8 sequence that starts at `text[at]`, or 0 if there is none
// (a stray continuation byte, an overlong form, a surrogate, a cut sequence).
std::size_t Utf8SequenceLength(const std::string& text, std::size_t at);

bool IsValidUtf8(const std::string& text);
