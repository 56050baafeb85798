#pragma once
// A FEPROOT directory whose ini file names one server address, for objects that a test makes
// by hand. Points FEPROOT at it while it lives.

#include <string>

class IniRoot {
  public:
    explicit IniRoot(const std::string& serverAddress);
    ~IniRoot();
    IniRoot(const IniRoot&) = delete;
    IniRoot& operator=(const IniRoot&) = delete;

  private:
    std::string directory_;
};
