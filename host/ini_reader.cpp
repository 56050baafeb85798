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

// inih calls this for every name=value pair, with names and values already trimmed.
// The first match wins, as in the usual ini readers.
int OnPair(void* user, const char* section, const char* name, const char* value) {
    auto* lookup = static_cast<Lookup*>(user);
    if (!lookup->found && strcasecmp(section, lookup->section) == 0 &&
        strcasecmp(name, lookup->key) == 0) {
        lookup->value = value;
        lookup->found = true;
    }
    return 1;
}

// Reads one whole line per call, keeping what fits into inih's line buffer and dropping the
// rest. inih's own reader hands the rest of an over-long line back as a line of its own, so
// the tail of a long comment or value could pass for a key of its own.
char* ReadWholeLine(char* line, int size, void* stream) {
    auto* file = static_cast<std::FILE*>(stream);
    int kept = 0;
    int c = std::getc(file);
    if (c == EOF) return nullptr;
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
