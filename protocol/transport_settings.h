#pragma once
// How the protocol object reaches the PA server: the ini file's section "Transport". Without
// it the exchanges are plain HTTP, exactly as they always were.

#include <string>

#include "http/tls_settings.h"

class CPaProtocol;
class SettingsValues;

struct TransportSettings {
    bool https = false;  // "scheme" = "https": every exchange over TLS with `tls`
    TlsSettings tls;     // read only for "https"
};

// Reads the section from the values ReadIni read (none: the defaults) and logs at level 4,
// on `protocol`'s log, what a site should know: a "scheme" that is neither "http" nor
// "https", certificate checks turned off, a client certificate without its key (or the
// reverse), a file that cannot be used, and TLS keys that a plain "scheme" leaves unused.
// Certificate and key files are read here and nowhere else. A file that cannot be read for a
// reason that passes (descriptors or memory short) is no setting: `notNow` then names it and
// why, nothing is logged, and the settings returned are not to be used. Never throws.
TransportSettings ReadTransportSettings(CPaProtocol& protocol, const SettingsValues& reader,
                                        std::string& notNow);
