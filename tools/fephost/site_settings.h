#pragma once
// The settings a plug-in read from its ini file, as the host framework's reader saw them:
// whether the file was read and each key once, with its value and its origin.

#include <mutex>
#include <string>
#include <vector>

#include "host/ini_reader.h"

class SiteSettings {
  public:
    struct Setting {
        std::string section;
        std::string key;
        std::string value;
        bool fromFile = false;
    };

    // Installs itself as the framework's ini observer while it lives.
    SiteSettings();
    ~SiteSettings();
    SiteSettings(const SiteSettings&) = delete;
    SiteSettings& operator=(const SiteSettings&) = delete;

    // Whether the plug-in handed a file to the reader at all.
    bool FileRead() const;
    // One line per key, in the order the plug-in first asked for them.
    std::vector<std::string> Lines() const;
    // The value the plug-in got for the key, "" when it never asked.
    std::string Value(const std::string& section, const std::string& key) const;

  private:
    void Read(const std::string& section, const std::string& key, const std::string& value,
              bool fromFile);

    mutable std::mutex mutex_;
    bool read_ = false;  // the plug-in handed its file to the reader
    std::vector<Setting> settings_;
};
