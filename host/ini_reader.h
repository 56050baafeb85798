#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "host/host_api.h"

// The host's ini-file reader. Load reads a file once; ReadString then looks keys up in what
// was read, as often as needed, without touching the file again.
//
// The file's rules (inih's): sections and keys match without regard to case; blanks around
// names and values are trimmed; lines starting with ';' or '#' are comments, and so is the
// rest of a line from a ';' that follows a blank; the first '=' or ':' ends the name; what
// does not fit inih's 200-byte line buffer is dropped.
class FEPHOST_API IniReader {
  public:
    static constexpr std::size_t kValueSize = 128;  // size of ReadString's out buffer
    // A larger file is not read: reading it must stay quick whatever the path names.
    static constexpr std::size_t kMaxFileBytes = 64 * 1024;

    enum class LoadResult {
        kRead,        // the file was read
        kMissing,     // no such file: the defaults apply, and that is no fault
        kNotReadable  // the path names something that is not read; Problem() says why
    };

    IniReader() = default;

    // Reads the regular file at `path`, at most kMaxFileBytes of it, without ever blocking:
    // a directory, device, FIFO or socket, a larger file, a dangling link or a file that
    // cannot be opened or read is not read (kNotReadable). Whatever was loaded before is
    // dropped first. Never throws.
    LoadResult Load(const char* path);

    // Why the last Load gave kNotReadable, such as "is a FIFO"; empty otherwise.
    const std::string& Problem() const { return problem_; }

    // Writes the value of `key` in `section` of the loaded file into `out` (kValueSize bytes,
    // always zero-terminated), or `defaultValue` when nothing was loaded or the section or
    // the key is missing. The first match wins. Longer values are cut at kValueSize - 1
    // characters.
    void ReadString(const char* section, const char* key, char* out,
                    const char* defaultValue) const;

    // Loads `path` and reads one key from it, as above.
    void ReadString(const char* section, const char* key, char* out, const char* path,
                    const char* defaultValue);

    struct Entry {
        std::string section;  // as it stood between the brackets
        std::string name;
        std::string value;
    };

  private:
    LoadResult LoadEntries(const char* path);

    std::vector<Entry> entries_;
    std::string problem_;
};
