#pragma once
// The sections and keys the plug-in reads, each once, with the default the host's reader is
// handed for it: the one list that both the reading (read_ini.cpp) and the lint
// (settings_lint.h) go by. A key not listed here reads as missing, and the lint calls it
// unknown. Section and key names as the documentation writes them.

#include "protocol/settings_file.h"

inline constexpr char kLoginInfoSection[] = "LoginInfo";
inline constexpr char kDefaultServer[] = "127.0.0.1:8086";
inline constexpr char kDefaultAuthName[] = "vkad";
inline constexpr char kDefaultUserNum[] = "5806";

// A plain array: nothing to destroy while the process exits with a host thread inside Init.
inline constexpr SettingsKey kKnownSettings[] = {
    {kLoginInfoSection, "server_urls", kDefaultServer},
    {kLoginInfoSection, "authName", kDefaultAuthName},
    {kLoginInfoSection, "userNum", kDefaultUserNum},
    {"Service", "retry_backoff_max", "0"},
    {"Transport", "scheme", "http"},
    {"Transport", "ca_file"},
    {"Transport", "client_cert"},
    {"Transport", "client_key"},
    {"Transport", "verify_peer", "1"},
    {"Transport", "keep_alive", "0"},
    {"Transport", "max_connections", "8"},
};
