/*
 * Turns the "Transport" values of the ini file into the settings that the exchanges with the PA
 * server use: plain HTTP or HTTPS and, for HTTPS, whom to trust and which client certificate to
 * present. The values are first copied out as text, then the scheme decides whether the TLS part
 * is looked at. Under HTTPS the peer check is settled first, because it decides whether
 * authorities are loaded, and the client certificate comes last. Problems with a value or a PEM
 * file are logged with their consequence and do not stop the reading.
 */
#include <strings.h>

#include <string>

#include "protocol/settings_file.h"
#include "http/system_trust_store.h"
#include "protocol/pa_protocol.h"
#include "protocol/pem_file.h"
#include "protocol/transport_settings.h"

namespace {

constexpr char kSection[] = "Transport";

struct TransportValues {
    std::string scheme;
    std::string caFile;
    std::string clientCert;
    std::string clientKey;
    std::string verifyPeer;
};

// The empty default, not the "1" that the key table lists for verify_peer, is what a missing key
// gives. Callers can thus tell a key that is absent or blank from one that was set.
std::string ReadValue(const SettingsValues& reader, const char* key) {
    char value[SettingsValues::kValueSize] = {};
    reader.ReadString(kSection, key, value, "");
    return value;
}

TransportValues ReadValues(const SettingsValues& reader) {
    TransportValues values;
    values.scheme = ReadValue(reader, "scheme");
    values.caFile = ReadValue(reader, "ca_file");
    values.clientCert = ReadValue(reader, "client_cert");
    values.clientKey = ReadValue(reader, "client_key");
    values.verifyPeer = ReadValue(reader, "verify_peer");
    return values;
}

// Only the exact text "0" turns the checks off. "no", "false" or "00" is logged and leaves them
// on, so a typing error cannot weaken the link.
bool VerifiesPeer(CPaProtocol& protocol, const std::string& value) {
    if (value.empty() || value == "1") return true;
    if (value == "0") {
        protocol.Log(4,
                     "RTU[%d] Transport verify_peer=0: the PA server's certificate and name are "
                     "not checked, so the link is encrypted but not authenticated",
                     protocol.RtuNumber());
        return false;
    }
    protocol.Log(4, "RTU[%d] Transport verify_peer \"%s\" is neither 0 nor 1, the checks stay on",
                 protocol.RtuNumber(), value.c_str());
    return true;
}

// Returns null after logging the reason; `consequence` ends the log line, telling the site what
// the failure leads to.
PemText LoadOrSay(CPaProtocol& protocol, const char* key, const std::string& path, PemKind kind,
                  const char* consequence) {
    std::string why;
    PemText text = LoadPemFile(path, kind, why);
    if (!text) {
        protocol.Log(4, "RTU[%d] Transport %s \"%s\" cannot be used (%s): %s", protocol.RtuNumber(),
                     key, path.c_str(), why.c_str(), consequence);
    }
    return text;
}

// Parsed here, once: the exchanges then share the store instead of parsing the text anew
// for each handshake.
std::shared_ptr<const TrustStore> StoreOrSay(CPaProtocol& protocol, const std::string& what,
                                             const PemText& text) {
    std::shared_ptr<const TrustStore> store = TrustStore::ForPem(text);
    // A null text was already logged when it failed to load, so only a text that loaded but gave
    // no store is reported here.
    if (text && !store) {
        protocol.Log(4,
                     "RTU[%d] Transport %s cannot be used (no certificate in it parses): no PA "
                     "server is trusted",
                     protocol.RtuNumber(), what.c_str());
    }
    return store;
}

std::shared_ptr<const TrustStore> LoadAuthorities(CPaProtocol& protocol,
                                                  const std::string& caFile) {
    // A configured ca_file replaces the system's store. If it cannot be used, there is no fallback
    // to that store, which would trust authorities the site did not choose.
    if (!caFile.empty()) {
        return StoreOrSay(protocol, "ca_file \"" + caFile + "\"",
                          LoadOrSay(protocol, "ca_file", caFile, PemKind::kCertificates,
                                    "no PA server is trusted"));
    }
    const std::string store = SystemTrustStorePath();
    std::string why = "no such store is known";
    // With an empty path nothing is loaded, and `why` keeps its initial words for the log line
    // below.
    PemText text = store.empty() ? nullptr : LoadPemFile(store, PemKind::kCertificates, why);
    if (!text) {
        protocol.Log(4,
                     "RTU[%d] Transport the system's certificate store \"%s\" cannot be used "
                     "(%s): no PA server is trusted",
                     protocol.RtuNumber(), store.c_str(), why.c_str());
    }
    return StoreOrSay(protocol, "the system's certificate store \"" + store + "\"", text);
}

void LoadClientCertificate(CPaProtocol& protocol, const TransportValues& values, TlsSettings& tls) {
    if (values.clientCert.empty() && values.clientKey.empty()) return;
    constexpr char kWithout[] = "requests go out without a client certificate";
    // One without the other is useless: with only client_key set, the line reads "client_key is
    // given without client_cert".
    if (values.clientCert.empty() || values.clientKey.empty()) {
        protocol.Log(4, "RTU[%d] Transport %s is given without %s: %s", protocol.RtuNumber(),
                     values.clientCert.empty() ? "client_key" : "client_cert",
                     values.clientCert.empty() ? "client_cert" : "client_key", kWithout);
        return;
    }
    PemText certificate =
        LoadOrSay(protocol, "client_cert", values.clientCert, PemKind::kCertificates, kWithout);
    PemText key =
        LoadOrSay(protocol, "client_key", values.clientKey, PemKind::kPrivateKey, kWithout);
    // Both files are tried before this test, so one reading logs the problems of both. The
    // settings receive the pair or nothing, never half of it.
    if (certificate && key) {
        tls.clientCertificate = std::move(certificate);
        tls.clientKey = std::move(key);
    }
}

}  // namespace

TransportSettings ReadTransportSettings(CPaProtocol& protocol, const SettingsValues& reader) {
    TransportSettings settings;
    try {
        const TransportValues values = ReadValues(reader);
        if (strcasecmp(values.scheme.c_str(), "https") == 0) {
            settings.https = true;
        } else if (!values.scheme.empty() && strcasecmp(values.scheme.c_str(), "http") != 0) {
            protocol.Log(4, "RTU[%d] Transport scheme \"%s\" is neither http nor https, http used",
                         protocol.RtuNumber(), values.scheme.c_str());
        }
        if (!settings.https) {
            // Any text counts, even verify_peer=1, which matches the default. No PEM file is
            // opened under http.
            if (!values.caFile.empty() || !values.clientCert.empty() || !values.clientKey.empty() ||
                !values.verifyPeer.empty()) {
                protocol.Log(4,
                             "RTU[%d] Transport scheme is http: ca_file, client_cert, "
                             "client_key and verify_peer have no effect",
                             protocol.RtuNumber());
            }
            return settings;
        }
        settings.tls.verifyPeer = VerifiesPeer(protocol, values.verifyPeer);
        // Without the checks no authority is needed.
        if (settings.tls.verifyPeer) {
            settings.tls.authorities = LoadAuthorities(protocol, values.caFile);
        }
        // Independent of verify_peer: the client certificate identifies this side to the server,
        // even when the server itself is not checked.
        LoadClientCertificate(protocol, values, settings.tls);
    } catch (...) {
        // HTTPS stays HTTPS, never falls back to plain: without any trust it then refuses
        // every server.
        settings.tls = TlsSettings();
    }
    return settings;
}
