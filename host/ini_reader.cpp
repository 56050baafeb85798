#include "host/ini_reader.h"

#include <fcntl.h>
#include <ini.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/ini_read_observer.h"

namespace {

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
    auto* entries = static_cast<std::vector<IniReader::Entry>*>(user);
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

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "is a directory";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
    if (S_ISFIFO(mode)) return "is a FIFO";
    if (S_ISSOCK(mode)) return "is a socket";
    return "is not a regular file";
}

std::string TooLarge() {
    return "is larger than " + std::to_string(IniReader::kMaxFileBytes) + " bytes";
}

std::string CannotBeRead(int error) {
    return std::string("cannot be read (") + std::strerror(error) + ")";
}

// Closes the descriptor it holds.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

// Reads at most kMaxFileBytes + 1 bytes, so that a file that grew past its size, or one
// whose size the system does not tell, is still caught.
bool ReadAll(int fd, std::string& bytes, std::string& problem) {
    bytes.resize(IniReader::kMaxFileBytes + 1);
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = read(fd, &bytes[got], bytes.size() - got);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            // EAGAIN included: a regular file never blocks, and nothing is waited for.
            problem = CannotBeRead(errno);
            return false;
        }
        got += static_cast<size_t>(n);
    }
    if (got > IniReader::kMaxFileBytes) {
        problem = TooLarge();
        return false;
    }
    bytes.resize(got);
    return true;
}

// The kind of the path is known before it is opened, so that no device is ever opened;
// the open itself never blocks (a FIFO that took the place of the file meanwhile), and the
// opened file is checked again.
IniReader::LoadResult ReadFile(const char* path, std::string& bytes, std::string& problem) {
    using Result = IniReader::LoadResult;
    struct stat info {};
    if (stat(path, &info) != 0) {
        const int error = errno;
        struct stat link {};
        if (error == ENOENT && lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
            problem = "is a dangling link";
            return Result::kNotReadable;
        }
        if (error == ENOENT || error == ENOTDIR) return Result::kMissing;
        problem = CannotBeRead(error);
        return Result::kNotReadable;
    }
    if (!S_ISREG(info.st_mode)) {
        problem = KindOf(info.st_mode);
        return Result::kNotReadable;
    }
    if (info.st_size > static_cast<off_t>(IniReader::kMaxFileBytes)) {
        problem = TooLarge();
        return Result::kNotReadable;
    }
    const Descriptor file{open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) {
        problem = CannotBeRead(errno);
        return Result::kNotReadable;
    }
    if (fstat(file.fd, &info) != 0) {
        problem = CannotBeRead(errno);
        return Result::kNotReadable;
    }
    if (!S_ISREG(info.st_mode)) {
        problem = KindOf(info.st_mode);
        return Result::kNotReadable;
    }
    return ReadAll(file.fd, bytes, problem) ? Result::kRead : Result::kNotReadable;
}

}  // namespace

IniReader::LoadResult IniReader::Load(const char* path) {
    const LoadResult result = LoadEntries(path);
    NotifyIniLoad(path, result, problem_);
    return result;
}

IniReader::LoadResult IniReader::LoadEntries(const char* path) {
    entries_.clear();
    problem_.clear();
    if (path == nullptr || *path == '\0') return LoadResult::kMissing;
    try {
        std::string bytes;
        const LoadResult result = ReadFile(path, bytes, problem_);
        if (result != LoadResult::kRead) return result;
        // A line that does not parse keeps what was read before and after it, as a tolerant
        // reader does.
        Text text{bytes};
        ini_parse_stream(ReadWholeLine, &text, OnPair, &entries_);
        return LoadResult::kRead;
    } catch (...) {
        entries_.clear();
        problem_ = "cannot be read (out of memory)";
        return LoadResult::kNotReadable;
    }
}

void IniReader::ReadString(const char* section, const char* key, char* out,
                           const char* defaultValue) const {
    if (out == nullptr) return;
    const char* fallback = defaultValue != nullptr ? defaultValue : "";
    if (section != nullptr && key != nullptr) {
        for (const Entry& entry : entries_) {
            if (SameSection(entry.section, section) && strcasecmp(entry.name.c_str(), key) == 0) {
                CopyCut(out, entry.value.c_str());
                NotifyIniRead(section, key, out, true);
                return;
            }
        }
    }
    CopyCut(out, fallback);
    NotifyIniRead(section, key, out, false);
}

void IniReader::ReadString(const char* section, const char* key, char* out, const char* path,
                           const char* defaultValue) {
    Load(path);
    ReadString(section, key, out, defaultValue);
}
