#pragma once
// A window on what a protocol reads from its ini file, for a host program that checks a
// site's configuration: every file the reader loads and every key it is asked for, with the
// value it gave and whether that came from the file or was the caller's default. A production
// host installs no observer, and then the reader works exactly as without one.

#include <functional>
#include <string>

#include "host/host_api.h"
#include "host/ini_reader.h"

struct IniReadObserver {
    // After each IniReader::Load: the path, the outcome and, for kNotReadable, why.
    std::function<void(const std::string& path, IniReader::LoadResult result,
                       const std::string& problem)>
        loaded;
    // After each IniReader::ReadString: the value written out, and whether the file held it.
    std::function<void(const std::string& section, const std::string& key,
                       const std::string& value, bool fromFile)>
        read;
};

// Installs the observer for every later reading; an empty one (the default) observes nothing.
// The observer is called on the reading thread, one call at a time, and must not throw.
FEPHOST_API void SetIniReadObserver(IniReadObserver observer);

// Called by the reader.
void NotifyIniLoad(const char* path, IniReader::LoadResult result, const std::string& problem);
void NotifyIniRead(const char* section, const char* key, const char* value, bool fromFile);
