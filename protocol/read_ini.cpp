#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "host/ini_reader.h"
#include "protocol/connection_reuse.h"
#include "protocol/pa_protocol.h"

namespace {

constexpr size_t kIniPathSize = 512;
constexpr char kSection[] = "LoginInfo";
constexpr char kDefaultServer[] = "127.0.0.1:8086";
constexpr char kDefaultAuthName[] = "vkad";
constexpr char kDefaultUserNum[] = "5806";

// A decimal prefix as atoi reads it (blanks, one sign, digits), held in 32 bits: a value
// beyond the range ends at the nearest bound instead of wrapping.
int32_t DecimalPrefix(const char* text) {
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

}  // namespace

void CPaProtocol::ReadIni() {
    // The file is read once, here; every section takes its values from this one reading.
    IniReader reader;
    char path[kIniPathSize] = {};
    if (const char* root = std::getenv("FEPROOT")) {
        const int length = std::snprintf(path, sizeof path, "%s/cfg/Pa4line.ini", root);
        if (length >= 0 && static_cast<size_t>(length) < sizeof path) {
            if (reader.Load(path) == IniReader::LoadResult::kNotReadable) {
                Log(4, "RTU[%d] the configuration file %s %s, defaults used", RtuNumber(), path,
                    reader.Problem().c_str());
            }
        } else {
            Log(4, "RTU[%d] FEPROOT is too long for the configuration path, defaults used",
                RtuNumber());
        }
    }

    char server[IniReader::kValueSize] = {};
    char name[IniReader::kValueSize] = {};
    char number[IniReader::kValueSize] = {};
    reader.ReadString(kSection, "server_urls", server, kDefaultServer);
    reader.ReadString(kSection, "authName", name, kDefaultAuthName);
    reader.ReadString(kSection, "userNum", number, kDefaultUserNum);

    authName = name;
    userNum = DecimalPrefix(number);
    transport = ReadTransportSettings(*this, reader);
    serverUrl = std::string(transport.https ? "https://" : "http://") + server;

    ReadServiceSettings(reader);
    ReadConnectionReuse(*this, reader);
}
