#pragma once
// Strict readers for the numbers in fephost's options and commands: the whole text must be
// the number, so that a typing error is reported rather than half read.

#include <string>

// A decimal integer with an optional leading '-', within [low, high].
bool ReadWholeNumber(const std::string& text, long low, long high, long& value);

// A non-negative decimal count of seconds such as "2", "0.25" or ".5".
bool ReadSeconds(const std::string& text, double& seconds);
