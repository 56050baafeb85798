#include "protocol/settings_text.h"

#include <ini.h>
#include <strings.h>

#include <cstring>
#include <new>

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string Trimmed(const char* text) {
    const char* begin = text;
    while (IsBlank(*begin)) ++begin;
    const char* end = begin + std::strlen(begin);
    while (end > begin && IsBlank(end[-1])) --end;
    return std::string(begin, end);
}

// The bytes, handed to inih a line at a time.
struct Lines {
    const std::string& bytes;
    size_t next = 0;
};

// One whole line per call, as the host's reader hands it on; what does not fit inih's line
// buffer is dropped, so that the tail of a long line never passes for a line of its own.
char* NextLine(char* line, int size, void* stream) {
    Lines& lines = *static_cast<Lines*>(stream);
    const std::string& bytes = lines.bytes;
    if (lines.next >= bytes.size() || size <= 0) return nullptr;
    const ReaderLine taken = NextReaderLine(bytes, lines.next, static_cast<size_t>(size));
    bytes.copy(line, taken.kept, taken.begin);
    line[taken.kept] = '\0';
    lines.next = taken.next;
    return line;
}

struct Parse {
    std::vector<SettingsText::Entry>& entries;
    bool outOfMemory = false;
};

}  // namespace

ReaderLine NextReaderLine(const std::string& bytes, size_t from, size_t bufferSize) {
    ReaderLine line;
    size_t i = from;
    while (i < bytes.size() && IsBlank(bytes[i])) ++i;
    line.begin = i;
    for (; i < bytes.size() && bytes[i] != '\n'; ++i) {
        if (line.kept + 1 < bufferSize) {
            ++line.kept;
        } else {
            ++line.dropped;
        }
    }
    line.next = i < bytes.size() ? i + 1 : i;
    return line;
}

SettingsText::SettingsText(const std::string& bytes) {
    Lines lines{bytes};
    Parse parse{entries_};
    // No exception may cross inih's frames: one is carried out and thrown here.
    ini_parse_stream(
        NextLine, &lines,
        [](void* user, const char* section, const char* key, const char* value) {
            Parse& into = *static_cast<Parse*>(user);
            try {
                into.entries.push_back({Trimmed(section), key, value != nullptr ? value : ""});
            } catch (...) {
                into.outOfMemory = true;
                return 0;
            }
            return 1;
        },
        &parse);
    // A text read in part could hide a key the host's reader failed to give.
    if (parse.outOfMemory) throw std::bad_alloc();
}

bool SettingsText::Matches(const Entry& entry, const char* section, const char* key) const {
    return strcasecmp(entry.section.c_str(), section) == 0 &&
           strcasecmp(entry.key.c_str(), key) == 0;
}

bool SettingsText::MayAnswerDefault(const char* section, const char* key,
                                    const char* defaultValue) const {
    bool held = false;
    for (const Entry& entry : entries_) {
        if (!Matches(entry, section, key)) continue;
        if (entry.value.empty() || entry.value == defaultValue) return true;
        held = true;
    }
    return !held;
}

bool SettingsText::Holds(const char* section, const char* key) const {
    for (const Entry& entry : entries_) {
        if (Matches(entry, section, key)) return true;
    }
    return false;
}
