#pragma once
// Symbols of the host framework library are visible to the modules that link against it;
// everything else in the project is hidden by default.
#define FEPHOST_API __attribute__((visibility("default")))
