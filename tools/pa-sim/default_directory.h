#pragma once
#include <string>

// The directory file pa-sim reads without --directory: the example installed beside the
// program (share/pa4line below the prefix of its bin directory) when there is one, so that
// an installed or unpacked pa-sim finds its own wherever it was put; otherwise the example
// in the source tree it was built from.
std::string DefaultDirectoryPath();
