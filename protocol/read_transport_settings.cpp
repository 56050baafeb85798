#include <strings.h>

#include <string>

#include "http/system_trust_store.h"
#include "protocol/pa_protocol.h"
#include "protocol/pem_file.h"
#include "protocol/settings_file.h"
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

// A certificate or key file as it was read, before anything about it is said.
struct PemFile {
    const char* key = "";  // "ca_file", "client_cert", "client_key"; "" for the system's store
    std::string path;
    PemKind kind = PemKind::kCertificates;
    PemText text;
    std::string why;       // when `text` is null
    bool passing = false;  // it failed for a reason that passes: read it again later

    PemFile() = default;
    PemFile(const char* keyName, std::string filePath, PemKind fileKind)
        : key(keyName), path(std::move(filePath)), kind(fileKind) {
        text = LoadPemFile(path, kind, why, passing);
    }
    // "ca_file \"/etc/pa/ca.pem\"", or "the system's certificate store \"...\"".
    std::string Named() const {
        return (*key != '\0' ? std::string(key) : "the system's certificate store") + " \"" + path +
               "\"";
    }
};

// The files the section names, read before a word is logged, so that a reading that is to be
// tried again says nothing but that.
struct PemFiles {
    bool authoritiesWanted = false;
    PemFile authorities;
    bool clientPairGiven = false;  // both client_cert and client_key
    PemFile clientCertificate;
    PemFile clientKey;

    const PemFile* Passing() const {
        for (const PemFile* file : {&authorities, &clientCertificate, &clientKey}) {
            if (file->passing) return file;
        }
        return nullptr;
    }
};

PemFiles ReadPemFiles(const TransportValues& values, bool verifyPeer) {
    PemFiles files;
    // Without the checks no authority is needed.
    if (verifyPeer) {
        files.authoritiesWanted = true;
        if (!values.caFile.empty()) {
            files.authorities = PemFile("ca_file", values.caFile, PemKind::kCertificates);
        } else {
            const std::string store = SystemTrustStorePath();
            if (store.empty()) {
                files.authorities.why = "no such store is known";
            } else {
                files.authorities = PemFile("", store, PemKind::kCertificates);
            }
        }
    }
    files.clientPairGiven = !values.clientCert.empty() && !values.clientKey.empty();
    if (files.clientPairGiven) {
        files.clientCertificate = PemFile("client_cert", values.clientCert, PemKind::kCertificates);
        files.clientKey = PemFile("client_key", values.clientKey, PemKind::kPrivateKey);
    }
    return files;
}

bool SayIfUnusable(CPaProtocol& protocol, const PemFile& file, const char* consequence) {
    if (file.text) return false;
    if (*file.key != '\0') {
        protocol.Log(4, "RTU[%d] Transport %s \"%s\" cannot be used (%s): %s", protocol.RtuNumber(),
                     file.key, file.path.c_str(), file.why.c_str(), consequence);
    } else {
        protocol.Log(4,
                     "RTU[%d] Transport the system's certificate store \"%s\" cannot be used "
                     "(%s): no PA server is trusted",
                     protocol.RtuNumber(), file.path.c_str(), file.why.c_str());
    }
    return true;
}

// Parsed here, once: the exchanges then share the store instead of parsing the text anew
// for each handshake.
std::shared_ptr<const TrustStore> TrustedAuthorities(CPaProtocol& protocol, const PemFile& file) {
    SayIfUnusable(protocol, file, "no PA server is trusted");
    std::shared_ptr<const TrustStore> store = TrustStore::ForPem(file.text);
    if (file.text && !store) {
        protocol.Log(4,
                     "RTU[%d] Transport %s cannot be used (no certificate in it parses): no PA "
                     "server is trusted",
                     protocol.RtuNumber(), file.Named().c_str());
    }
    return store;
}

void UseClientCertificate(CPaProtocol& protocol, const TransportValues& values,
                          const PemFiles& files, TlsSettings& tls) {
    if (values.clientCert.empty() && values.clientKey.empty()) return;
    constexpr char kWithout[] = "requests go out without a client certificate";
    if (!files.clientPairGiven) {
        protocol.Log(4, "RTU[%d] Transport %s is given without %s: %s", protocol.RtuNumber(),
                     values.clientCert.empty() ? "client_key" : "client_cert",
                     values.clientCert.empty() ? "client_cert" : "client_key", kWithout);
        return;
    }
    const bool certificateUnusable = SayIfUnusable(protocol, files.clientCertificate, kWithout);
    const bool keyUnusable = SayIfUnusable(protocol, files.clientKey, kWithout);
    if (!certificateUnusable && !keyUnusable) {
        tls.clientCertificate = files.clientCertificate.text;
        tls.clientKey = files.clientKey.text;
    }
}

}  // namespace

TransportSettings ReadTransportSettings(CPaProtocol& protocol, const SettingsValues& reader,
                                        std::string& notNow) {
    TransportSettings settings;
    notNow.clear();
    try {
        const TransportValues values = ReadValues(reader);
        settings.https = strcasecmp(values.scheme.c_str(), "https") == 0;
        const PemFiles files =
            settings.https ? ReadPemFiles(values, values.verifyPeer != "0") : PemFiles();
        if (const PemFile* passing = files.Passing()) {
            notNow = "Transport " + passing->Named() + " cannot be read (" + passing->why + ")";
            return settings;
        }
        if (!settings.https && !values.scheme.empty() &&
            strcasecmp(values.scheme.c_str(), "http") != 0) {
            protocol.Log(4, "RTU[%d] Transport scheme \"%s\" is neither http nor https, http used",
                         protocol.RtuNumber(), values.scheme.c_str());
        }
        if (!settings.https) {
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
        if (files.authoritiesWanted) {
            settings.tls.authorities = TrustedAuthorities(protocol, files.authorities);
        }
        UseClientCertificate(protocol, values, files, settings.tls);
    } catch (...) {
        // HTTPS stays HTTPS, never falls back to plain: without any trust it then refuses
        // every server.
        settings.tls = TlsSettings();
    }
    return settings;
}
