#pragma once
#include <cstddef>

#include "host/host_api.h"

// The host's ini-file reader: made without arguments for one reading and destroyed after it.
// ReadString opens the file each time it is called and looks one key up in it.
//
// The file's rules (inih's): sections and keys match without regard to case; blanks around
// names and values are trimmed; lines starting with ';' or '#' are comments, and so is the
// rest of a line from a ';' that follows a blank; the first '=' or ':' ends the name; the
// first match of a section and key wins; what does not fit inih's 200-byte line buffer is
// dropped.
class FEPHOST_API IniReader {
  public:
    static constexpr std::size_t kValueSize = 128;  // size of ReadString's out buffer

    IniReader();
    ~IniReader();
    IniReader(const IniReader&) = delete;
    IniReader& operator=(const IniReader&) = delete;

    // Writes the value of `key` in `section` of the file at `path` into `out` (kValueSize
    // bytes, always zero-terminated), or `defaultValue` when the file cannot be read or the
    // section or the key is missing. Longer values are cut at kValueSize - 1 characters.
    void ReadString(const char* section, const char* key, char* out, const char* path,
                    const char* defaultValue);
};
