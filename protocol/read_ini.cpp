#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>

#include "protocol/connection_reuse.h"
#include "protocol/known_settings.h"
#include "protocol/pa_protocol.h"

namespace {

// A decimal prefix as atoi reads it (blanks, one sign, digits), held in 32 bits: a value
// beyond the range ends at the nearest bound instead of wrapping.
int32_t DecimalPrefix(const char* text) {
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

}  // namespace

// The steps of a configuration reading, friends of the object they set up.
struct ConfigurationSteps {
    // The configuration is not in place: the defaults are held, but never used, as the object
    // waits for the file.
    static void HoldBack(CPaProtocol& protocol, const char* server) {
        protocol.transport = TransportSettings();
        protocol.serverUrl = std::string("http://") + server;
        protocol.retryBackoffMax = 0;
        protocol.configPending = 1;
    }

    static void SayReadAgain(CPaProtocol& protocol, const std::string& what) {
        protocol.Log(4, "RTU[%d] %s, it will be read again before any request is sent",
                     protocol.RtuNumber(), what.c_str());
    }

    // Reads the file and sets the configuration from it. A reading that failed for a reason that
    // passes (the file itself, or a certificate or key file it names) leaves the defaults in
    // place, touches no setting of the module, and marks the object so that it makes no exchange
    // until a later reading succeeds; `sayPassing` says whether that failure is logged (once per
    // episode: by the first reading only).
    static void ReadConfiguration(CPaProtocol& protocol, bool sayPassing) {
        SettingsReading reading;
        char path[kSettingsPathSize] = {};
        if (const char* root = std::getenv("FEPROOT")) {
            const int length =
                std::snprintf(path, sizeof path, "%s%s", root, kSettingsFileBelowRoot);
            if (length >= 0 && static_cast<size_t>(length) < sizeof path) {
                reading = ReadSettingsFile(path, kKnownSettings, std::size(kKnownSettings));
            } else {
                protocol.Log(
                    4, "RTU[%d] FEPROOT is too long for the configuration path, defaults used",
                    protocol.RtuNumber());
            }
        }
        const std::string fileProblem =
            std::string("the configuration file ") + path + " " + reading.problem;
        if (reading.outcome == SettingsOutcome::kRefused) {
            protocol.Log(4, "RTU[%d] %s, defaults used", protocol.RtuNumber(), fileProblem.c_str());
        }

        const SettingsValues& values = reading.values;
        char server[SettingsValues::kValueSize] = {};
        char name[SettingsValues::kValueSize] = {};
        char number[SettingsValues::kValueSize] = {};
        values.ReadString(kLoginInfoSection, "server_urls", server, kDefaultServer);
        values.ReadString(kLoginInfoSection, "authName", name, kDefaultAuthName);
        values.ReadString(kLoginInfoSection, "userNum", number, kDefaultUserNum);

        protocol.authName = name;
        protocol.userNum = DecimalPrefix(number);
        if (reading.outcome == SettingsOutcome::kNotNow) {
            if (sayPassing) SayReadAgain(protocol, fileProblem);
            HoldBack(protocol, server);
            return;
        }
        std::string transportNotNow;
        TransportSettings transport = ReadTransportSettings(protocol, values, transportNotNow);
        if (!transportNotNow.empty()) {
            if (sayPassing) SayReadAgain(protocol, transportNotNow);
            HoldBack(protocol, server);
            return;
        }
        protocol.transport = std::move(transport);
        protocol.serverUrl =
            std::string(protocol.transport.https ? "https://" : "http://") + server;

        protocol.ReadServiceSettings(values);
        ReadConnectionReuse(protocol, values);
        // Last: txprocess reads the configuration only once it sees this at 0.
        protocol.configPending = 0;
    }
};

void CPaProtocol::ReadIni() {
    ConfigurationSteps::ReadConfiguration(*this, true);
}

bool CPaProtocol::ReadIniAgain() {
    ConfigurationSteps::ReadConfiguration(*this, false);
    return configPending == 0;
}
