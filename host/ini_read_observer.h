#pragma once
// The stand-in framework's window on what a protocol reads through its ini reader, for a host
// program that checks a site's configuration: every key it is asked for, with the value it
// gave and whether that came from the file or was the caller's default. No protocol uses it;
// a production host has no such thing, and without an observer the reader works as without
// one.

#include <functional>
#include <string>

#include "host/host_api.h"
#include "host/ini_reader.h"

struct IniReadObserver {
    // After each IniReader::ReadString: the value written out, and whether the file held it.
    std::function<void(const std::string& section, const std::string& key, const std::string& value,
                       bool fromFile)>
        read;
};

// Installs the observer for every later reading; an empty one (the default) observes nothing.
// The observer is called on the reading thread, one call at a time, and must not throw.
FEPHOST_API void SetIniReadObserver(IniReadObserver observer);

// Called by the reader.
void NotifyIniRead(const char* section, const char* key, const char* value, bool fromFile);
