#include "protocol/settings_findings.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/pa_protocol.h"
#include "protocol/settings_file.h"
#include "protocol/settings_lint.h"
#include "runtime/worker_threads.h"

namespace {

// A file full of bad lines says enough in a few; the rest is counted.
constexpr std::size_t kMostLinesLogged = 20;

// The findings last logged, path included, so that the same file is said once. Never
// destroyed: the process may exit while a host thread is inside Init.
struct LastSaid {
    std::mutex mutex;
    std::string text;
};

bool NotSaidYet(const std::string& said) {
    static LastSaid* const last = new LastSaid;
    std::lock_guard<std::mutex> lock(last->mutex);
    if (said == last->text) return false;
    last->text = said;
    return true;
}

}  // namespace

void LogSettingsFindings(CPaProtocol& protocol) try {
    const char* root = std::getenv("FEPROOT");
    if (root == nullptr) return;
    char path[kSettingsPathSize] = {};
    const int length = std::snprintf(path, sizeof path, "%s%s", root, kSettingsFileBelowRoot);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) return;
    std::string bytes;
    if (!ReadSettingsText(path, kMaxSettingsFileBytes, bytes)) return;
    const std::vector<SettingsFinding> findings = LintSettings(bytes);
    std::string said = path;
    for (const SettingsFinding& finding : findings) said += "\n" + FindingLine(finding);
    if (findings.empty() || !NotSaidYet(said)) return;
    const int rtuNumber = protocol.RtuNumber();
    for (std::size_t i = 0; i < findings.size() && i < kMostLinesLogged; ++i) {
        protocol.Log(4, "RTU[%d] the configuration file %s, %s", rtuNumber, path,
                     FindingLine(findings[i]).c_str());
    }
    if (findings.size() > kMostLinesLogged) {
        protocol.Log(4, "RTU[%d] the configuration file %s holds %zu more such lines", rtuNumber,
                     path, findings.size() - kMostLinesLogged);
    }
} catch (const ThreadAbandoned&) {
    throw;
} catch (...) {
    // A finding that cannot be said changes nothing of what was read.
}
