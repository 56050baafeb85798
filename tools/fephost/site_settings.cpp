#include "tools/fephost/site_settings.h"

#include <strings.h>

#include <cstdlib>

#include "host/ini_read_observer.h"
#include "tools/fephost/terminal_text.h"

SiteSettings::SiteSettings() {
    IniReadObserver observer;
    observer.loaded = [this](const std::string& path, IniReader::LoadResult result,
                             const std::string& problem) { Loaded(path, result, problem); };
    observer.read = [this](const std::string& section, const std::string& key,
                           const std::string& value,
                           bool fromFile) { Read(section, key, value, fromFile); };
    SetIniReadObserver(std::move(observer));
}

SiteSettings::~SiteSettings() {
    SetIniReadObserver({});
}

void SiteSettings::Loaded(const std::string& path, IniReader::LoadResult result,
                          const std::string& problem) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (loaded_) return;
    loaded_ = true;
    path_ = path;
    result_ = result;
    problem_ = problem;
}

void SiteSettings::Read(const std::string& section, const std::string& key,
                        const std::string& value, bool fromFile) {
    std::lock_guard<std::mutex> lock(mutex_);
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
    if (!loaded_) {
        const char* root = std::getenv("FEPROOT");
        lines.push_back(root == nullptr
                            ? "configuration: FEPROOT is not set, so no file was read: every "
                              "setting is the default"
                            : "configuration: no file was read (see the plug-in's lines): every "
                              "setting is the default");
    } else if (result_ == IniReader::LoadResult::kRead) {
        lines.push_back("configuration: " + EscapeControls(path_) + " read");
    } else if (result_ == IniReader::LoadResult::kMissing) {
        lines.push_back("configuration: " + EscapeControls(path_) +
                        " does not exist: every setting is the default");
    } else {
        lines.push_back("configuration: " + EscapeControls(path_) + " " + problem_ +
                        ": every setting is the default");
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
