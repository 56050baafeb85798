#include "protocol/settings_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "host/ini_reader.h"
#include "runtime/worker_threads.h"

// How the host's reader is kept from answering with a default where it could not read.
//
// The host's ReadString opens the file anew for every key and answers the default when it
// cannot, without saying so. Where descriptors or memory run short, that open may fail even
// though the protocol's own check has just succeeded, and a key such as "scheme" would then
// silently read as missing: https turned into plain http. So the reader is never handed the
// configured path. The protocol hands it "/proc/self/fd/N" of a private in-memory copy of the
// very bytes it checked (so a file that is replaced, grows or turns into a FIFO after the
// check is never what the host reads), and to that copy it appends one line per key it reads,
// in that key's section, holding a marker value. The first match wins, so a key of the file
// comes before its marker. The answer then tells every case apart:
// - the file's value: the key is in the file;
// - the marker: the key is not in the file, and its default applies;
// - the default handed to ReadString, which no file can produce (it begins with a blank,
//   and the reader trims values): the host could not read its copy, and the whole reading is
//   one that is tried again later.
// Where no such copy can be made for good (no /proc, no in-memory files), the host reads the
// configured path itself, as a host without these means would.

namespace {

// Trimmed values never begin with a blank: this cannot come from a file.
constexpr char kHostGaveItsDefault[] = " the host's reader did not read the file ";
// Not trimmed away, and no text that a site file would hold; the key's default follows it.
constexpr char kNotInTheFile[] = "\x7fpa4line: no such key\x7f";

bool IsMarker(const std::string& value) {
    return value.compare(0, sizeof kNotInTheFile - 1, kNotInTheFile) == 0;
}

bool Passes(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS ||
           error == EINTR || error == EAGAIN;
}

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
    return Passes(error) ? SettingsOutcome::kNotNow : SettingsOutcome::kRefused;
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

bool WriteAll(int fd, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

// What the host's reader is handed.
struct HandOver {
    Descriptor copy;   // the in-memory copy, while the host reads it
    std::string path;  // "/proc/self/fd/N", or the configured path
    bool marked = false;
};

// Makes the copy of `bytes` with a marker line per key. kNotNow when it cannot be made for a
// reason that passes; otherwise kRead, with the configured path when no copy can be made.
SettingsOutcome PrepareHandOver(const char* path, const std::string& bytes,
                                const SettingsKey* keys, size_t count, HandOver& handOver,
                                std::string& problem) {
    handOver.path = path;
    std::string text = bytes;
    text += '\n';  // ends a last line that has no end of its own
    for (size_t i = 0; i < count; ++i) {
        text += std::string("[") + keys[i].section + "]\n" + keys[i].key + " = " + kNotInTheFile +
                keys[i].defaultValue + "\n";
    }
    handOver.copy.fd = memfd_create("pa4line-settings", MFD_CLOEXEC);
    if (handOver.copy.fd < 0) {
        return Passes(errno) ? Failed(errno, problem) : SettingsOutcome::kRead;
    }
    if (!WriteAll(handOver.copy.fd, text)) {
        const int error = errno;
        if (Passes(error) || error == ENOSPC) return Failed(error, problem);
        return SettingsOutcome::kRead;
    }
    const std::string procPath = "/proc/self/fd/" + std::to_string(handOver.copy.fd);
    struct stat seen {};
    struct stat held {};
    if (stat(procPath.c_str(), &seen) != 0) {
        if (Passes(errno)) return Failed(errno, problem);
        return SettingsOutcome::kRead;  // no /proc: the host reads the file itself
    }
    if (fstat(handOver.copy.fd, &held) != 0) return Failed(errno, problem);
    if (seen.st_dev != held.st_dev || seen.st_ino != held.st_ino) return SettingsOutcome::kRead;
    handOver.path = procPath;
    handOver.marked = true;
    return SettingsOutcome::kRead;
}

// One answer of the host's reader.
struct Answer {
    std::string value;
    int error = 0;  // errno as the host left it
};

// Every key through one reader of the host, made and destroyed within one host call.
std::vector<Answer> AskTheHost(const HandOver& handOver, const SettingsKey* keys, size_t count) {
    std::vector<Answer> answers(count);
    // Exactly the host's buffer size, so that a reader that writes past it is caught by the
    // sanitizers.
    const std::unique_ptr<char[]> out(new char[IniReader::kValueSize]);
    HostCall([&] {
        IniReader reader;
        for (size_t i = 0; i < count; ++i) {
            std::memset(out.get(), 0, IniReader::kValueSize);
            errno = 0;
            reader.ReadString(keys[i].section, keys[i].key, out.get(), handOver.path.c_str(),
                              kHostGaveItsDefault);
            answers[i].error = errno;
            answers[i].value.assign(out.get(), strnlen(out.get(), IniReader::kValueSize - 1));
        }
    });
    return answers;
}

SettingsReading Read(const char* path, const SettingsKey* keys, size_t count) {
    SettingsReading reading;
    std::string bytes;
    reading.outcome = ReadCheckedBytes(path, bytes, reading.problem);
    if (reading.outcome != SettingsOutcome::kRead) return reading;

    HandOver handOver;
    reading.outcome = PrepareHandOver(path, bytes, keys, count, handOver, reading.problem);
    if (reading.outcome != SettingsOutcome::kRead) return reading;
    bytes.clear();

    const std::vector<Answer> answers = AskTheHost(handOver, keys, count);
    for (size_t i = 0; i < count; ++i) {
        const Answer& answer = answers[i];
        if (answer.value == kHostGaveItsDefault) {
            // Unmarked, the default is all the host can say about a missing key.
            if (!handOver.marked) continue;
            reading.outcome = SettingsOutcome::kNotNow;
            reading.problem = Passes(answer.error)
                                  ? CannotBeRead(answer.error)
                                  : std::string("cannot be read (the host's reader did not read it)");
            reading.values = SettingsValues();
            return reading;
        }
        if (IsMarker(answer.value)) continue;
        reading.values.Add(keys[i], answer.value);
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
