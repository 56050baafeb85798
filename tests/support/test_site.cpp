/*
 * Sets up a site for a test: a temporary root directory, an ini file beneath it and FEPROOT
 * pointing at it. The directory lasts as long as its TemporaryDirectory, while FEPROOT is
 * process-wide.
 */
#include "tests/support/test_site.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

TemporaryDirectory::TemporaryDirectory() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/pa4line-site-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void WriteIniFile(const std::string& root, const std::string& text) {
    std::filesystem::create_directories(root + "/cfg");
    const std::string path = root + "/cfg/Pa4line.ini";
    std::ofstream file(path, std::ios::binary);
    file << text;
    // A failed open or write leaves the stream failed, so this check covers both.
    if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

std::string LoginSection(const std::string& serverAddress, const std::string& authName,
                         const std::string& userNum) {
    return "[LoginInfo]\nserver_urls=" + serverAddress + "\nauthName=" + authName +
           "\nuserNum=" + userNum + "\n";
}

void UseSiteRoot(const std::string& root) {
    setenv("FEPROOT", root.c_str(), 1);
}
