#include "host/ini_reader.h"

#include <ini.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Lookup {
    const char* section;
    const char* key;
    std::string value;
    bool found = false;
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// inih hands a section name on as it stood between the brackets, blanks included.
bool SameSection(const char* name, const char* wanted) {
    while (IsBlank(*name)) ++name;
    std::size_t length = std::strlen(name);
    while (length > 0 && IsBlank(name[length - 1])) --length;
    return length == std::strlen(wanted) && strncasecmp(name, wanted, length) == 0;
}

// inih calls this for every name=value pair, with key names and values already trimmed.
// The first match wins, as in the usual ini readers.
int OnPair(void* user, const char* section, const char* name, const char* value) {
    auto* lookup = static_cast<Lookup*>(user);
    if (!lookup->found && SameSection(section, lookup->section) &&
        strcasecmp(name, lookup->key) == 0) {
        lookup->value = value;
        lookup->found = true;
    }
    return 1;
}

// Reads one whole line per call, without its leading blanks, keeping what fits into inih's
// line buffer and dropping the rest. inih itself would hand the rest of an over-long line
// back as a line of its own (so the tail of a long comment could pass for a key), and would
// take an indented line for the continuation of the value above it.
char* ReadWholeLine(char* line, int size, void* stream) {
    auto* file = static_cast<std::FILE*>(stream);
    int c = std::getc(file);
    if (c == EOF) return nullptr;
    while (c == ' ' || c == '\t') c = std::getc(file);
    int kept = 0;
    for (; c != EOF; c = std::getc(file)) {
        if (kept + 1 < size) line[kept++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    line[kept] = '\0';
    return line;
}

// Returns true when the file could be opened; `lookup` then says what was found. A parse
// error on some line keeps what was read before and after it, as a tolerant reader does.
bool Search(const char* path, Lookup& lookup) {
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) return false;
    ini_parse_stream(ReadWholeLine, file, OnPair, &lookup);
    std::fclose(file);
    return true;
}

void CopyCut(char* out, const char* text) {
    std::snprintf(out, IniReader::kValueSize, "%s", text);
}

}  // namespace

void IniReader::ReadString(const char* section, const char* key, char* out, const char* path,
                           const char* defaultValue) {
    if (out == nullptr) return;
    const char* fallback = defaultValue != nullptr ? defaultValue : "";
    if (section == nullptr || key == nullptr || path == nullptr) {
        CopyCut(out, fallback);
        return;
    }
    Lookup lookup{section, key, {}, false};
    if (!Search(path, lookup) || !lookup.found) {
        CopyCut(out, fallback);
        return;
    }
    CopyCut(out, lookup.value.c_str());
}
