#pragma once
#include <cstddef>

#include "host/host_api.h"

// The host's ini-file reader: made for one reading, destroyed after it.
class FEPHOST_API IniReader {
  public:
    static constexpr std::size_t kValueSize = 128;  // size of ReadString's out buffer

    IniReader() = default;

    // Writes the value of `key` in `section` of the file at `path` into `out` (kValueSize
    // bytes, always zero-terminated), or `defaultValue` when the file, the section or the key
    // is missing. Sections and keys match without regard to case; blanks around names and
    // values are trimmed; lines starting with ';' or '#' are comments. Longer values are cut
    // at kValueSize - 1 characters.
    void ReadString(const char* section, const char* key, char* out, const char* path,
                    const char* defaultValue);
};
