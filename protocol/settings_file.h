#pragma once
// The configuration file, checked by the protocol itself and then read through the host's
// ini reader, once per key of a fixed list.

#include <cstddef>
#include <string>
#include <vector>

struct SettingsKey {
    const char* section;
    const char* key;
    // What a missing key means, as the configuration's documentation gives it: the default
    // handed to the host's reader with the key.
    const char* defaultValue = "";
};

// What the file gave for the keys that were read. Looked up as the host's reader would look
// them up, so that the sections of the configuration read their keys in one place each.
class SettingsValues {
  public:
    static constexpr std::size_t kValueSize = 128;

    // Writes the value of `key` in `section` into `out` (kValueSize bytes, zero-terminated),
    // or `defaultValue` when the file did not give it or the key was not read.
    void ReadString(const char* section, const char* key, char* out,
                    const char* defaultValue) const;

    void Add(const SettingsKey& key, std::string value);

  private:
    struct Entry {
        SettingsKey key;
        std::string value;
    };
    std::vector<Entry> entries_;
};

enum class SettingsOutcome {
    kRead,     // the values are what the file gives
    kMissing,  // no such file: the defaults apply, and that is no fault
    kRefused,  // for good: no regular file, too large, or unreadable; `problem` says why
    kNotNow,   // for a reason that passes (descriptors, memory, an interruption): read it again
};

struct SettingsReading {
    SettingsOutcome outcome = SettingsOutcome::kMissing;
    std::string problem;    // such as "is a FIFO" or "cannot be read (Too many open files)"
    SettingsValues values;  // filled for kRead only
};

// A larger file is not read: reading it must stay quick whatever the path names.
constexpr std::size_t kMaxSettingsFileBytes = 64 * 1024;

// The file's place below FEPROOT, and the buffer its path is formed in: a path that does not
// fit (more than kSettingsPathSize - 1 bytes) is not read.
constexpr char kSettingsFileBelowRoot[] = "/cfg/Pa4line.ini";
constexpr std::size_t kSettingsPathSize = 512;

// Whether a system call that failed with `error` may well succeed when tried again: descriptors
// or memory short, an interruption.
bool IsPassingError(int error);

// Reads `keys` from the file at `path` (null or empty: no file). The file is read only when it
// is a regular file (a link to one is followed) of at most kMaxSettingsFileBytes; its opening
// never blocks. The host's reader is then made, asked for every key with `path` and the key's
// default, and destroyed, in one host call (the host-call gate of a worker thread). Never
// throws but ThreadAbandoned.
SettingsReading ReadSettingsFile(const char* path, const SettingsKey* keys, std::size_t count);
