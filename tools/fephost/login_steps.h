#pragma once
// The plug-in's first login and poll cycle, read from its log lines and link reports: one
// line per exchange (registration, token, the call-station, subsystem and zone polls) with
// its outcome, as the plug-in itself saw it.

#include <functional>
#include <string>

#include "tools/fephost/plugin_events.h"

// Prints one line per exchange through `print` until all five succeeded (true) or one failed
// (false). Other warnings the plug-in logs meanwhile are printed as "plug-in: ..." lines.
bool FollowLoginAndPolls(PluginEvents& events, const std::function<void(const std::string&)>& print);
