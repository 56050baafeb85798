/*
 * Makes a throwaway directory with cfg/Pa4line.ini in it and publishes it through the process
 * environment, so an instance has to exist before the code under test looks up FEPROOT.
 */
#include "tests/ends/ini_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

IniRoot::IniRoot(const std::string& serverAddress, const std::string& moreSections) {
    char pattern[] = "/tmp/pa4line-ends-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    directory_ = pattern;
    ::mkdir((directory_ + "/cfg").c_str(), 0700);
    std::ofstream(directory_ + "/cfg/Pa4line.ini")
        << "[LoginInfo]\nserver_urls=" << serverAddress << "\nauthName=vkad\nuserNum=5806\n"
        << moreSections;
    ::setenv("FEPROOT", directory_.c_str(), 1);
}

IniRoot::~IniRoot() {
    // Innermost first, because rmdir refuses a directory that still holds an entry.
    std::remove((directory_ + "/cfg/Pa4line.ini").c_str());
    ::rmdir((directory_ + "/cfg").c_str());
    ::rmdir(directory_.c_str());
}
