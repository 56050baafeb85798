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
    // A file that cannot be opened gives -1; a parse error on some line still keeps what was
    // read before and after it, as a tolerant ini reader does.
    if (ini_parse(path, OnPair, &lookup) == -1 || !lookup.found) {
        CopyCut(out, fallback);
        return;
    }
    CopyCut(out, lookup.value.c_str());
}
