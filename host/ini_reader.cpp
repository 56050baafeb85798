#include "host/ini_reader.h"

#include <fcntl.h>
#include <ini.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/ini_read_observer.h"

namespace {

struct Entry {
    std::string section;  // as it stood between the brackets
    std::string name;
    std::string value;
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// inih hands a section name on as it stood between the brackets, blanks included.
bool SameSection(const std::string& name, const char* wanted) {
    size_t begin = 0;
    size_t end = name.size();
    while (begin < end && IsBlank(name[begin])) ++begin;
    while (end > begin && IsBlank(name[end - 1])) --end;
    const size_t length = end - begin;
    return length == std::strlen(wanted) && strncasecmp(name.data() + begin, wanted, length) == 0;
}

// inih calls this for every name=value pair, with key names and values already trimmed.
int OnPair(void* user, const char* section, const char* name, const char* value) {
    auto* entries = static_cast<std::vector<Entry>*>(user);
    try {
        entries->push_back({section, name, value});
    } catch (...) {
        return 0;
    }
    return 1;
}

// The file's bytes, handed to inih line by line.
struct Text {
    const std::string& bytes;
    size_t next = 0;
};

// Reads one whole line per call, without its leading blanks, keeping what fits into inih's
// line buffer and dropping the rest. inih itself would hand the rest of an over-long line
// back as a line of its own (so the tail of a long comment could pass for a key), and would
// take an indented line for the continuation of the value above it.
char* ReadWholeLine(char* line, int size, void* stream) {
    auto& text = *static_cast<Text*>(stream);
    const std::string& bytes = text.bytes;
    if (text.next >= bytes.size()) return nullptr;
    size_t i = text.next;
    while (i < bytes.size() && IsBlank(bytes[i])) ++i;
    int kept = 0;
    for (; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (kept + 1 < size) line[kept++] = c;
        if (c == '\n') {
            ++i;
            break;
        }
    }
    text.next = i;
    line[kept] = '\0';
    return line;
}

void CopyCut(char* out, const char* text) {
    std::snprintf(out, IniReader::kValueSize, "%s", text);
}

// The stand-in's own bound: a protocol checks its file before handing it over, so this only
// keeps a reading quick whatever the path names.
constexpr size_t kMostBytesRead = 1024 * 1024;

// Closes the descriptor it holds.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

// The bytes of the regular file at `path`, opened so that the open never blocks; false when
// it is no regular file, is larger than the bound or cannot be opened or read (errno tells
// why, as the host's C library left it).
bool ReadFile(const char* path, std::string& bytes) {
    const Descriptor file{open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) return false;
    struct stat info {};
    if (fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // Grown as the file's bytes come, never to the bound at once: a reader is made for every
    // key, and a file is a few hundred bytes.
    char chunk[4096];
    bytes.clear();
    size_t got = 0;
    while (got <= kMostBytesRead) {
        const ssize_t n = read(file.fd, chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.append(chunk, static_cast<size_t>(n));
        got += static_cast<size_t>(n);
    }
    return got <= kMostBytesRead;
}

bool FindValue(const char* section, const char* key, const char* path, std::string& value) {
    if (section == nullptr || key == nullptr || path == nullptr || *path == '\0') return false;
    std::string bytes;
    if (!ReadFile(path, bytes)) return false;
    // A line that does not parse keeps what was read before and after it, as a tolerant
    // reader does.
    std::vector<Entry> entries;
    Text text{bytes};
    ini_parse_stream(ReadWholeLine, &text, OnPair, &entries);
    for (const Entry& entry : entries) {
        if (SameSection(entry.section, section) && strcasecmp(entry.name.c_str(), key) == 0) {
            value = entry.value;
            return true;
        }
    }
    return false;
}

}  // namespace

IniReader::IniReader() = default;
IniReader::~IniReader() = default;

void IniReader::ReadString(const char* section, const char* key, char* out, const char* path,
                           const char* defaultValue) {
    if (out == nullptr) return;
    const char* fallback = defaultValue != nullptr ? defaultValue : "";
    try {
        std::string value;
        if (FindValue(section, key, path, value)) {
            CopyCut(out, value.c_str());
            NotifyIniRead(section, key, out, true);
            return;
        }
    } catch (...) {
        // Out of memory: the default, as for a file that cannot be read.
    }
    CopyCut(out, fallback);
    NotifyIniRead(section, key, out, false);
}
