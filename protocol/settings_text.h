#pragma once
// The protocol's own reading of the configuration bytes it checked. The settings themselves
// come from the host's reader; this only tells whether an answer that is a key's default can
// be what the file says, or shows that the reader could not read the file.

#include <cstddef>
#include <string>
#include <vector>

// One line as the host's reader hands it to inih: its leading blanks skipped, cut to inih's
// line buffer of `bufferSize` bytes (the end of line aside, at most `bufferSize` - 1 bytes are
// kept). Kept and dropped bytes lie side by side in the text, so the line is a span of it.
struct ReaderLine {
    std::size_t begin = 0;    // where the kept bytes begin
    std::size_t kept = 0;     // how many are kept
    std::size_t dropped = 0;  // the bytes beyond the buffer, the end of line aside
    std::size_t next = 0;     // where the next line begins
};

// The line that begins at `from` in `bytes` (`from` < bytes.size()). Never throws.
ReaderLine NextReaderLine(const std::string& bytes, std::size_t from, std::size_t bufferSize);

class SettingsText {
  public:
    // Parses `bytes` by inih's rules, generously: an indented line is a line of its own (not
    // the continuation of the value above it), and sections and keys match without regard to
    // case or the blanks around them, so that a key that any common reader finds is found here
    // too.
    explicit SettingsText(const std::string& bytes);

    // Whether `defaultValue` is an answer the file may give for `key` in `section`: the file
    // does not hold the key, or holds it (once at least) empty or with that very text, which
    // a reader may answer as the default. False means that a reader that answered the default
    // did not read the file.
    bool MayAnswerDefault(const char* section, const char* key, const char* defaultValue) const;

    // Whether the file holds `key` in `section` at all.
    bool Holds(const char* section, const char* key) const;

    // One "key = value" line, as inih hands it on.
    struct Entry {
        std::string section;  // without the blanks around it
        std::string key;
        std::string value;
    };

  private:
    bool Matches(const Entry& entry, const char* section, const char* key) const;

    std::vector<Entry> entries_;
};
