#pragma once
// The command line of the benchmark programs that drive the plug-in: "--name value" pairs,
// plus "--help". An option whose default is a whole number takes whole numbers only.

#include <map>
#include <string>

class BenchOptions {
  public:
    // `defaults` names every option the program takes and its value when not given.
    BenchOptions(std::map<std::string, std::string> defaults, std::string usage)
        : values_(std::move(defaults)), usage_(std::move(usage)) {}

    // Reads the arguments. A bad one prints the usage to standard error and returns false;
    // "--help" prints it to standard output, sets `helped` and returns false.
    bool Parse(int argc, char** argv);
    bool helped() const { return helped_; }

    const std::string& Text(const std::string& name) const { return values_.at(name); }
    long Number(const std::string& name) const { return std::stol(values_.at(name)); }

  private:
    std::map<std::string, std::string> values_;
    std::string usage_;
    bool helped_ = false;
};
