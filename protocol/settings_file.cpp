#include "protocol/settings_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "host/ini_reader.h"
#include "protocol/settings_text.h"
#include "runtime/worker_threads.h"

// How the host's reader is kept from answering with a default where it could not read.
//
// The host's ReadString is handed the configured path and the key's own default, so that
// whatever rules the host's reader has (which match wins, whether it makes the path canonical,
// caches by path or answers an empty value with the default), it reads the file as it reads
// any other. It answers the default when it cannot open the file, without saying so. Where
// descriptors or memory run short, that open may fail even though the protocol's own check
// has just succeeded, and a key such as "scheme" would then silently read as missing: https
// turned into plain http. So every answer that is the key's default is held against the
// protocol's own reading of the bytes it checked (SettingsText): where those bytes set the key
// to something else, the reader did not read the file, and the whole reading is one that is
// tried again later.

bool IsPassingError(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS ||
           error == EINTR || error == EAGAIN;
}

namespace {

bool IsMissing(int error) {
    return error == ENOENT || error == ENOTDIR;
}

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "is a directory";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
    if (S_ISFIFO(mode)) return "is a FIFO";
    if (S_ISSOCK(mode)) return "is a socket";
    return "is not a regular file";
}

std::string TooLarge() {
    return "is larger than " + std::to_string(kMaxSettingsFileBytes) + " bytes";
}

std::string CannotBeRead(int error) {
    return std::string("cannot be read (") + std::strerror(error) + ")";
}

// The outcome of a system call that failed with `error`.
SettingsOutcome Failed(int error, std::string& problem) {
    problem = CannotBeRead(error);
    return IsPassingError(error) ? SettingsOutcome::kNotNow : SettingsOutcome::kRefused;
}

// Closes the descriptor it holds.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

int OpenWithoutBlocking(const char* path) {
    for (;;) {
        const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

// Reads at most kMaxSettingsFileBytes + 1 bytes, so that a file that grew past its size, or
// one whose size the system does not tell, is still caught.
SettingsOutcome ReadAll(int fd, std::string& bytes, std::string& problem) {
    bytes.resize(kMaxSettingsFileBytes + 1);
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = read(fd, &bytes[got], bytes.size() - got);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return Failed(errno, problem);
        }
        got += static_cast<size_t>(n);
    }
    if (got > kMaxSettingsFileBytes) {
        problem = TooLarge();
        return SettingsOutcome::kRefused;
    }
    bytes.resize(got);
    return SettingsOutcome::kRead;
}

// The kind of the path is known before it is opened, so that no device is ever opened; the
// open itself never blocks (a FIFO that took the place of the file meanwhile), and the opened
// file is checked again.
SettingsOutcome ReadCheckedBytes(const char* path, std::string& bytes, std::string& problem) {
    struct stat info {};
    if (stat(path, &info) != 0) {
        const int error = errno;
        struct stat link {};
        if (error == ENOENT && lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
            problem = "is a dangling link";
            return SettingsOutcome::kRefused;
        }
        if (IsMissing(error)) return SettingsOutcome::kMissing;
        return Failed(error, problem);
    }
    if (!S_ISREG(info.st_mode)) {
        problem = KindOf(info.st_mode);
        return SettingsOutcome::kRefused;
    }
    if (info.st_size > static_cast<off_t>(kMaxSettingsFileBytes)) {
        problem = TooLarge();
        return SettingsOutcome::kRefused;
    }
    const Descriptor file(OpenWithoutBlocking(path));
    if (file.fd < 0) {
        // Gone since it was looked at: as if it had never been there.
        if (IsMissing(errno)) return SettingsOutcome::kMissing;
        return Failed(errno, problem);
    }
    if (fstat(file.fd, &info) != 0) return Failed(errno, problem);
    if (!S_ISREG(info.st_mode)) {
        problem = KindOf(info.st_mode);
        return SettingsOutcome::kRefused;
    }
    return ReadAll(file.fd, bytes, problem);
}

// One answer of the host's reader.
struct Answer {
    std::string value;
    int error = 0;  // errno as the host left it
};

// Every key through one reader of the host, made and destroyed within one host call.
std::vector<Answer> AskTheHost(const char* path, const SettingsKey* keys, size_t count) {
    std::vector<Answer> answers(count);
    // Exactly the host's buffer size, so that a reader that writes past it is caught by the
    // sanitizers.
    const std::unique_ptr<char[]> out(new char[IniReader::kValueSize]);
    HostCall([&] {
        IniReader reader;
        for (size_t i = 0; i < count; ++i) {
            std::memset(out.get(), 0, IniReader::kValueSize);
            errno = 0;
            reader.ReadString(keys[i].section, keys[i].key, out.get(), path, keys[i].defaultValue);
            answers[i].error = errno;
            answers[i].value.assign(out.get(), strnlen(out.get(), IniReader::kValueSize - 1));
        }
    });
    return answers;
}

// Why the host's answer for `key` cannot be what the file says.
std::string NotRead(const SettingsKey& key, int error) {
    if (IsPassingError(error)) return CannotBeRead(error);
    return std::string("cannot be read (the host's reader gave the default for ") + key.section +
           " " + key.key + ", which the file sets)";
}

SettingsReading Read(const char* path, const SettingsKey* keys, size_t count) {
    SettingsReading reading;
    std::string bytes;
    reading.outcome = ReadCheckedBytes(path, bytes, reading.problem);
    if (reading.outcome != SettingsOutcome::kRead) return reading;
    const SettingsText checked(bytes);
    bytes.clear();

    const std::vector<Answer> answers = AskTheHost(path, keys, count);
    for (size_t i = 0; i < count; ++i) {
        const SettingsKey& key = keys[i];
        const Answer& answer = answers[i];
        if (answer.value == key.defaultValue) {
            if (!checked.MayAnswerDefault(key.section, key.key, key.defaultValue)) {
                reading.outcome = SettingsOutcome::kNotNow;
                reading.problem = NotRead(key, answer.error);
                reading.values = SettingsValues();
                return reading;
            }
            // A key the file does not hold stays missing, for the section to apply its own
            // default.
            if (!checked.Holds(key.section, key.key)) continue;
        }
        reading.values.Add(key, answer.value);
    }
    return reading;
}

}  // namespace

void SettingsValues::ReadString(const char* section, const char* key, char* out,
                                const char* defaultValue) const {
    if (out == nullptr) return;
    const char* text = defaultValue != nullptr ? defaultValue : "";
    for (const Entry& entry : entries_) {
        if (strcasecmp(entry.key.section, section) == 0 && strcasecmp(entry.key.key, key) == 0) {
            text = entry.value.c_str();
            break;
        }
    }
    std::snprintf(out, kValueSize, "%s", text);
}

void SettingsValues::Add(const SettingsKey& key, std::string value) {
    entries_.push_back({key, std::move(value)});
}

SettingsReading ReadSettingsFile(const char* path, const SettingsKey* keys, size_t count) {
    if (path == nullptr || *path == '\0') return SettingsReading();
    try {
        return Read(path, keys, count);
    } catch (const ThreadAbandoned&) {
        throw;
    } catch (const std::bad_alloc&) {
        SettingsReading reading;
        reading.outcome = SettingsOutcome::kNotNow;
        reading.problem = "cannot be read (out of memory)";
        return reading;
    } catch (...) {
        // The host's reader threw: nothing it said is relied on, and the file is read again.
        SettingsReading reading;
        reading.outcome = SettingsOutcome::kNotNow;
        reading.problem = "cannot be read (the host's reader did not read it)";
        return reading;
    }
}
