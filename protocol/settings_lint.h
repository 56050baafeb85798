#pragma once
// What a configuration file holds that the plug-in never reads: lines the host's reader
// cannot parse, sections and keys nobody asks for, a key given twice (the first counts), the
// tail of an over-long line. Judged line by line with the host reader's own rules (inih's,
// with its lines cut and stripped as host/ini_reader.cpp does), so that what is said here is
// what the reading did. Shared by the plug-in's Init and fephost's --check.

#include <cstddef>
#include <string>
#include <vector>

struct SettingsFinding {
    enum class Kind {
        kNotParsed,       // the reader drops the line: a section without "]", no "=" or ":", NUL
        kUnknownSection,  // a section that no key is read from
        kUnknownKey,      // a key that is not read (in a known section, or before any section)
        kRepeatedKey,     // a key given again: the first one counts
        kLongLine,        // the reader keeps the line's start only
    };
    Kind kind = Kind::kNotParsed;
    int line = 0;      // counted from 1
    std::string text;  // "autName: unknown key in [LoginInfo]; did you mean authName?"
};

// "line 3: " followed by the finding's text.
std::string FindingLine(const SettingsFinding& finding);

// Every finding in the file's `bytes`, in line order. Never throws but std::bad_alloc.
std::vector<SettingsFinding> LintSettings(const std::string& bytes);

// The file's bytes for a lint: only a regular file (a link to one is followed) of at most
// `maxBytes`, opened so that the open never blocks. False, with `bytes` empty, otherwise.
bool ReadSettingsText(const std::string& path, std::size_t maxBytes, std::string& bytes);
