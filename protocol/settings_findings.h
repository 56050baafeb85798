#pragma once
// What the site's configuration file holds that is never read, said at Init (level 4): a
// setting that silently stays at its default is otherwise found only by its effect.

class CPaProtocol;

// Lints the file that ReadIni reads (protocol/settings_lint.h) and logs each finding, one
// line each. Once per module for the same findings: a host with many RTUs reads the same file
// for each, and a line per RTU would bury the warning. Nothing for a file that is missing or
// not read (ReadIni says so). Never throws.
void LogSettingsFindings(CPaProtocol& protocol);
