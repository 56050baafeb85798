#pragma once
// The site's configuration file as the check finds it before the plug-in is started: the
// path the plug-in forms from FEPROOT, whether a file there can be read at all, and what it
// holds that is never read (protocol/settings_lint.h). A check that would read no file stops
// here, so that it probes nothing it did not read.

#include <string>
#include <vector>

#include "protocol/settings_lint.h"

struct SiteFile {
    std::string path;     // $FEPROOT/cfg/Pa4line.ini; empty without FEPROOT
    std::string failure;  // why no file is read, path and FEPROOT named; empty when one is
    std::vector<SettingsFinding> findings;

    bool Parses() const;  // no line that the reader drops as unreadable
};

SiteFile LookAtSiteFile();

// "FEPROOT=/opt/fep followed by /cfg/Pa4line.ini": how the path was made, for the lines that
// name it.
std::string PathOrigin();
