#pragma once
// fephost --check PLUGIN: commissioning a site. Loads the real plug-in with one RTU (number
// 1), so that what is checked is the product with the site's own configuration file, and
// prints what it read and how far it got with the configured PA server: the way there
// (resolution, TCP, TLS, HTTP), then the registration, the token and one poll cycle. It never
// sends a microphone command.

#include <string>

// Writes the check's lines to standard output; 0 when the login and the three polls
// succeeded, 1 otherwise.
int RunSiteCheck(const std::string& plugin);
