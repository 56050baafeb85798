#include "protocol/pem_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <vector>

#include "protocol/settings_file.h"

namespace {

// Far above any bundle of authorities a system ships (Debian's is about 220 kB): a path that
// names something else must not take the host's memory.
constexpr off_t kMaxPemFileBytes = off_t{4} << 20;

std::string ErrorText(int number) {
    return std::generic_category().message(number);
}

class OpenFile {
  public:
    explicit OpenFile(const std::string& path)
        // Non-blocking, so that a path naming a pipe cannot hold up Init.
        : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) {}
    ~OpenFile() {
        if (fd_ >= 0) close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

bool Failed(int error, std::string& why, bool& passing) {
    why = ErrorText(error);
    passing = IsPassingError(error);
    return false;
}

bool ReadWhole(const std::string& path, std::string& text, std::string& why, bool& passing) {
    OpenFile file(path);
    if (file.fd() < 0) return Failed(errno, why, passing);
    struct stat status {};
    if (fstat(file.fd(), &status) != 0) return Failed(errno, why, passing);
    if (!S_ISREG(status.st_mode)) {
        why = "not a regular file";
        return false;
    }
    if (status.st_size > kMaxPemFileBytes) {
        why = "larger than 4 MiB";
        return false;
    }
    text.clear();
    char buffer[16384];
    for (;;) {
        const ssize_t count = read(file.fd(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return Failed(errno, why, passing);
        if (count == 0) return true;
        if (text.size() + static_cast<size_t>(count) > static_cast<size_t>(kMaxPemFileBytes)) {
            why = "larger than 4 MiB";
            return false;
        }
        text.append(buffer, static_cast<size_t>(count));
    }
}

bool Holds(const std::string& text, const char* piece) {
    return text.find(piece) != std::string::npos;
}

bool HasExpectedContent(const std::string& text, PemKind kind, std::string& why) {
    if (kind == PemKind::kCertificates) {
        if (Holds(text, "-----BEGIN CERTIFICATE-----")) return true;
        why = "holds no PEM certificate";
        return false;
    }
    if (!Holds(text, "-----BEGIN ") || !Holds(text, "PRIVATE KEY-----")) {
        why = "holds no PEM private key";
        return false;
    }
    // PKCS#8 ("BEGIN ENCRYPTED PRIVATE KEY") and the older "Proc-Type: 4,ENCRYPTED" form.
    if (Holds(text, "ENCRYPTED")) {
        why = "is encrypted, and a pass phrase is not supported";
        return false;
    }
    return true;
}

// The texts that Shared hands out, as long as any RTU holds one.
struct HeldTexts {
    std::mutex mutex;
    std::vector<std::weak_ptr<const std::string>> texts;  // under `mutex`
};

// One copy of each text for the module, however many RTUs read it: a system's bundle of
// authorities would otherwise be held once per RTU.
PemText Shared(std::string&& text) {
    // Allocated once and never destroyed: a host thread may be inside Init while another one
    // runs exit().
    static HeldTexts* const shared = new HeldTexts;
    std::lock_guard<std::mutex> lock(shared->mutex);
    std::vector<std::weak_ptr<const std::string>>& held = shared->texts;
    for (auto it = held.begin(); it != held.end();) {
        PemText existing = it->lock();
        if (!existing) {
            it = held.erase(it);
            continue;
        }
        if (*existing == text) return existing;
        ++it;
    }
    auto made = std::make_shared<const std::string>(std::move(text));
    held.push_back(made);
    return made;
}

}  // namespace

PemText LoadPemFile(const std::string& path, PemKind kind, std::string& why, bool& passing) {
    passing = false;
    try {
        std::string text;
        if (!ReadWhole(path, text, why, passing) || !HasExpectedContent(text, kind, why)) {
            return nullptr;
        }
        return Shared(std::move(text));
    } catch (...) {
        why = "could not be held in memory";
        passing = true;
        return nullptr;
    }
}
