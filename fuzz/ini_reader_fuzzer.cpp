// The host's ini reader and the protocol's reading of its configuration, fed arbitrary file
// contents. The file is written to a private temporary directory that FEPROOT names.

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_rig.h"
#include "host/ini_reader.h"
#include "protocol/pa_protocol_testing.h"
#include "protocol/settings_file.h"

namespace {

// A default that a file cannot produce: the reader trims blanks off the values it reads.
constexpr char kDefault[] = " default ";

std::string& RootDirectory() {
    static std::string root;
    return root;
}

std::string IniPath() {
    return RootDirectory() + "/cfg/Pa4line.ini";
}

void RemoveRootDirectory() {
    std::remove(IniPath().c_str());
    rmdir((RootDirectory() + "/cfg").c_str());
    rmdir(RootDirectory().c_str());
}

void WriteIni(const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(IniPath().c_str(), "wb");
    FUZZ_CHECK(file != nullptr, "the temporary ini file can be written");
    FUZZ_CHECK(std::fwrite(data, 1, size, file) == size, "the whole input is written");
    std::fclose(file);
}

// Reads one key as the protocol hands the file to the host's reader (which itself writes into
// a buffer of exactly its size), into a heap buffer of exactly that size, so that a byte
// written past it is caught, and checks the value's shape.
std::string ReadValue(const char* key) {
    const std::unique_ptr<char[]> out(new char[IniReader::kValueSize]);
    std::memset(out.get(), 'x', IniReader::kValueSize);
    const SettingsKey wanted{"LoginInfo", key};
    const SettingsReading reading = ReadSettingsFile(IniPath().c_str(), &wanted, 1);
    reading.values.ReadString("LoginInfo", key, out.get(), kDefault);
    FUZZ_CHECK(std::memchr(out.get(), '\0', IniReader::kValueSize) != nullptr,
               "the value is zero-terminated inside its 128 bytes");
    const std::string value(out.get());
    if (value == kDefault) return value;
    FUZZ_CHECK(value.find('\n') == std::string::npos, "a value ends at its line");
    if (!value.empty()) {
        FUZZ_CHECK(!std::isspace(static_cast<unsigned char>(value.front())),
                   "blanks before a value are trimmed");
        FUZZ_CHECK(value.size() == IniReader::kValueSize - 1 ||
                       !std::isspace(static_cast<unsigned char>(value.back())),
                   "blanks after a value are trimmed");
    }
    return value;
}

int32_t DecimalPrefix(const std::string& text) {
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

std::string OrDefault(const std::string& value, const char* fallback) {
    return value == kDefault ? fallback : value;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/pa4line-ini-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr, "a temporary directory");
    RootDirectory() = pattern;
    FUZZ_CHECK(mkdir((pattern + "/cfg").c_str(), 0700) == 0, "its cfg folder");
    setenv("FEPROOT", pattern.c_str(), 1);
    std::atexit(&RemoveRootDirectory);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WriteIni(data, size);
    const std::string server = ReadValue("server_urls");
    const std::string name = ReadValue("authName");
    const std::string number = ReadValue("userNum");

    // The protocol reads the same file through the same reader, with its own defaults.
    FuzzRig rig;
    CPaProtocol& p = rig.protocol();
    p.ReadIni();
    FUZZ_CHECK(
        ProtocolTesting::State(p).serverUrl == "http://" + OrDefault(server, "127.0.0.1:8086"),
        "serverUrl is the scheme and the configured address");
    FUZZ_CHECK(ProtocolTesting::State(p).authName == OrDefault(name, "vkad"),
               "authName is the configured name");
    FUZZ_CHECK(ProtocolTesting::State(p).userNum == DecimalPrefix(OrDefault(number, "5806")),
               "userNum is the decimal prefix of the configured number");
    if (size > kMaxSettingsFileBytes) {
        // A file this large is not read at all; one line says why.
        FUZZ_CHECK(server == kDefault && name == kDefault && number == kDefault,
                   "a file above the size bound gives the defaults");
        FUZZ_CHECK(rig.Lines().size() == 1 && rig.Lines()[0].level == 4,
                   "a file above the size bound is named in one level-4 line");
    } else {
        // A Transport section may name certificate or key files that are not there, or a
        // scheme that is not known; each of those is said in a level-4 line. Nothing else of
        // the file is logged.
        std::string lower(reinterpret_cast<const char*>(data), size);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.find("transport") == std::string::npos) {
            FUZZ_CHECK(rig.Lines().empty(), "reading the configuration logs nothing");
        } else {
            for (const auto& line : rig.Lines()) {
                FUZZ_CHECK(line.level == 4, "a Transport setting is said at level 4 only");
            }
        }
    }
    rig.CheckState(std::string());
    return 0;
}
