/*
 * Tests the plug-in's settings file in steps, from the FEPROOT variable to the text itself.
 * LookAtSiteFile fills one SiteFile and returns at the first obstacle, with `failure` telling the
 * reason; text that passed all the tests goes to LintSettings. The order matters: the path length
 * is tested before the disk is touched, and the file's type and size before its content is read.
 * The small helpers turn a failed step into words for the operator.
 */
#include "tools/fephost/site_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "protocol/settings_file.h"
#include "tools/fephost/terminal_text.h"

namespace {

// The plug-in's bounds: the longest path its buffer holds and the largest file it reads.
constexpr std::size_t kLongestPath = kSettingsPathSize - 1;

bool IsDirectory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// What a missing file most likely means: a FEPROOT that names no front-end root.
std::string WhyMissing(const std::string& root) {
    // The root is tested before its cfg directory, so the message names the highest level that is
    // wrong.
    if (!IsDirectory(root)) return "; FEPROOT names no directory";
    if (!IsDirectory(root + "/cfg")) return "; there is no " + EscapeControls(root) + "/cfg";
    return "";
}

std::string KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "is a directory";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
    if (S_ISFIFO(mode)) return "is a FIFO";
    if (S_ISSOCK(mode)) return "is a socket";
    return "is not a regular file";
}

// Why the regular file at `path` cannot be read, or "".
std::string WhyUnreadable(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for a writer should the path have become a FIFO since
    // the stat.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::string("cannot be read (") + std::strerror(errno) + ")";
    close(fd);
    return "";
}

}  // namespace

// Also true when no file was read, since `findings` is then empty; look at `failure` first.
bool SiteFile::Parses() const {
    for (const SettingsFinding& finding : findings) {
        if (finding.kind == SettingsFinding::Kind::kNotParsed) return false;
    }
    return true;
}

std::string PathOrigin() {
    const char* root = std::getenv("FEPROOT");
    return "FEPROOT=" + EscapeControls(root != nullptr ? root : "") + " followed by " +
           kSettingsFileBelowRoot;
}

SiteFile LookAtSiteFile() {
    SiteFile file;
    const char* root = std::getenv("FEPROOT");
    // Unset and empty differ: an empty FEPROOT goes on and gives a path that starts at the file
    // system's root.
    if (root == nullptr) {
        file.failure = std::string("FEPROOT is not set: the plug-in reads $FEPROOT") +
                       kSettingsFileBelowRoot + " and, without it, no file at all";
        return file;
    }
    file.path = std::string(root) + kSettingsFileBelowRoot;
    const std::string shown = EscapeControls(file.path) + " (" + PathOrigin() + ")";
    if (file.path.size() > kLongestPath) {
        file.failure = shown + " is longer than " + std::to_string(kLongestPath) +
                       " characters: the plug-in reads no file";
        return file;
    }
    struct stat info {};
    if (stat(file.path.c_str(), &info) != 0) {
        // Saved at once, because WhyMissing calls stat again and may change errno.
        const int error = errno;
        file.failure = error == ENOENT || error == ENOTDIR
                           ? shown + " does not exist" + WhyMissing(root)
                           : shown + " cannot be read (" + std::strerror(error) + ")";
        return file;
    }
    if (!S_ISREG(info.st_mode)) {
        file.failure = shown + " " + KindOf(info.st_mode);
        return file;
    }
    if (static_cast<unsigned long long>(info.st_size) > kMaxSettingsFileBytes) {
        file.failure =
            shown + " is larger than " + std::to_string(kMaxSettingsFileBytes) + " bytes";
        return file;
    }
    std::string bytes;
    if (!ReadSettingsText(file.path, kMaxSettingsFileBytes, bytes)) {
        // ReadSettingsText tells no reason, so the file is opened once more for its errno; if that
        // succeeds, the general wording is used.
        const std::string why = WhyUnreadable(file.path);
        file.failure = shown + " " + (why.empty() ? std::string("cannot be read") : why);
        return file;
    }
    file.findings = LintSettings(bytes);
    return file;
}
