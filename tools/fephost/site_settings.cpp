#include "tools/fephost/site_settings.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "host/ini_read_observer.h"
#include "tools/fephost/terminal_text.h"

SiteSettings::SiteSettings() {
    IniReadObserver observer;
    observer.read = [this](const std::string& section, const std::string& key,
                           const std::string& value,
                           bool fromFile) { Read(section, key, value, fromFile); };
    SetIniReadObserver(std::move(observer));
}

SiteSettings::~SiteSettings() {
    SetIniReadObserver({});
}

void SiteSettings::Read(const std::string& section, const std::string& key,
                        const std::string& value, bool fromFile) {
    std::lock_guard<std::mutex> lock(mutex_);
    read_ = true;
    for (const Setting& setting : settings_) {
        if (strcasecmp(setting.section.c_str(), section.c_str()) == 0 &&
            strcasecmp(setting.key.c_str(), key.c_str()) == 0)
            return;
    }
    settings_.push_back({section, key, value, fromFile});
}

std::vector<std::string> SiteSettings::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> lines;
    const char* root = std::getenv("FEPROOT");
    const std::string path = root != nullptr ? std::string(root) + "/cfg/Pa4line.ini" : "";
    struct stat info {};
    if (root == nullptr) {
        lines.push_back(
            "configuration: FEPROOT is not set, so no file was read: every setting "
            "is the default");
    } else if (read_) {
        lines.push_back("configuration: " + EscapeControls(path) + " read");
    } else if (stat(path.c_str(), &info) != 0 && errno == ENOENT) {
        lines.push_back("configuration: " + EscapeControls(path) +
                        " does not exist: every setting is the default");
    } else {
        lines.push_back("configuration: " + EscapeControls(path) +
                        " was not read (the plug-in's line above says why): every setting is "
                        "the default");
    }
    for (const Setting& setting : settings_) {
        lines.push_back("setting " + setting.section + "." + setting.key + " = \"" +
                        EscapeControls(setting.value) + "\" (" +
                        (setting.fromFile ? "file" : "default") + ")");
    }
    return lines;
}

std::string SiteSettings::Value(const std::string& section, const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Setting& setting : settings_) {
        if (setting.section == section && setting.key == key) return setting.value;
    }
    return "";
}
