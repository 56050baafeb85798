#pragma once
// Strict number reading for command lines and control commands: the whole text must be the
// number, with no blanks, signs only where they make sense, and no overflow.

#include <string>

bool ParseWholeInteger(const std::string& text, long long& out);

// Non-negative seconds with an optional fraction ("3", "0.5").
bool ParseSeconds(const std::string& text, double& out);

// "2.5 s": seconds as log lines show them.
std::string SecondsText(double seconds);
