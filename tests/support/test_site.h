#pragma once
// A site's configuration as the host finds it: a FEPROOT directory of its own whose
// cfg/Pa4line.ini says what a test, fuzz target or benchmark wants.

#include <string>

// A temporary directory, removed with everything in it.
class TemporaryDirectory {
  public:
    TemporaryDirectory();  // throws when none can be made
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Writes `root`/cfg/Pa4line.ini with `text`, making the directories it needs. Throws when
// the file cannot be written.
void WriteIniFile(const std::string& root, const std::string& text);

// The ini file's "LoginInfo" section naming `serverAddress` (e.g. "127.0.0.1:8086") and the
// given login, as a site writes it.
std::string LoginSection(const std::string& serverAddress, const std::string& authName = "vkad",
                         const std::string& userNum = "5806");

// Points FEPROOT at `root`, as a host started for that site sees it.
void UseSiteRoot(const std::string& root);
