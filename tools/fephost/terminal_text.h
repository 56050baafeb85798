#pragma once
// Log texts for the terminal: the host log carries GBK bytes, the terminal shows UTF-8, and
// one log call must stay one output line whatever the text holds.

#include <string>

// `gbk` converted to UTF-8, with a backslash shown as "\\", line feed, carriage return and tab
// as "\n", "\r" and "\t", every other control character (C0, DEL, C1) as "\xNN" or "\u00NN",
// and every byte that is not part of a GBK character as "\xNN".
std::string GbkToTerminalText(const std::string& gbk);

// The escaping alone, for text that is already UTF-8 (or plain ASCII).
std::string EscapeControls(const std::string& utf8);
