/*
 * Records what passes through the framework's ini reader, by way of a callback that lives as long
 * as the object. The callback adds to `settings_` and the accessors read from it, all under
 * `mutex_`, so reads may come from another thread.
 */
#include "tools/fephost/site_settings.h"

#include <strings.h>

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
    // The callback holds `this`, so it is replaced before the members go.
    SetIniReadObserver({});
}

void SiteSettings::Read(const std::string& section, const std::string& key,
                        const std::string& value, bool fromFile) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set before the search for duplicates, and for defaults as well.
    read_ = true;
    // The first read of a key wins; names that differ in case alone count as the same key.
    for (const Setting& setting : settings_) {
        if (strcasecmp(setting.section.c_str(), section.c_str()) == 0 &&
            strcasecmp(setting.key.c_str(), key.c_str()) == 0)
            return;
    }
    settings_.push_back({section, key, value, fromFile});
}

bool SiteSettings::FileRead() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return read_;
}

std::vector<std::string> SiteSettings::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> lines;
    for (const Setting& setting : settings_) {
        lines.push_back("setting " + setting.section + "." + setting.key + " = \"" +
                        EscapeControls(setting.value) + "\" (" +
                        (setting.fromFile ? "file" : "default") + ")");
    }
    return lines;
}

// Compares exactly, unlike Read: give the names as the plug-in first spelled them.
std::string SiteSettings::Value(const std::string& section, const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Setting& setting : settings_) {
        if (setting.section == section && setting.key == key) return setting.value;
    }
    return "";
}
