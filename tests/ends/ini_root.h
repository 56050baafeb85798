#pragma once
// A FEPROOT directory whose ini file names one server address (and holds `moreSections`
// after its login section, such as a "[Transport]" section), for objects that a test makes by
// hand. Points FEPROOT at it while it lives.

#include <string>

class IniRoot {
  public:
    explicit IniRoot(const std::string& serverAddress, const std::string& moreSections = "");
    ~IniRoot();
    IniRoot(const IniRoot&) = delete;
    IniRoot& operator=(const IniRoot&) = delete;

  private:
    std::string directory_;
};
