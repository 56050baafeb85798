#pragma once
// The plug-in's first login and poll cycle, read from its log lines and link reports: one
// line per exchange (registration, token, the call-station, subsystem and zone polls) with
// its outcome, as the plug-in itself saw it.

#include <string>

#include "tools/fephost/check_transcript.h"
#include "tools/fephost/plugin_events.h"

// Prints one step per exchange until all five succeeded (true) or one failed (false). The
// warnings the plug-in logs meanwhile are printed under the step they came with, as
// "plug-in: ..." lines, but for those that the step's own line gives as its cause. `tlsHint`,
// when not empty, follows the cause of an exchange whose TLS link failed.
bool FollowLoginAndPolls(PluginEvents& events, CheckTranscript& transcript,
                         const std::string& tlsHint);
