#include "tools/fephost/site_check.h"

#include <strings.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "host-stand-in/stand_in_objects.h"
#include "host/host_log.h"
#include "tools/fephost/login_steps.h"
#include "tools/fephost/plugin_events.h"
#include "tools/fephost/protocol_module.h"
#include "tools/fephost/site_settings.h"
#include "tools/fephost/terminal_text.h"
#include "tools/fephost/transport_probe.h"

namespace {

constexpr int kRtuNumber = 1;

void PrintLine(const std::string& line) {
    // Writes by length, and flushes so that each step shows at once even when the output goes to a
    // pipe.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Sends the plug-in's log lines to `events` while it lives.
class LogToEvents {
  public:
    // The handler keeps a reference, so `events` must outlive this object.
    explicit LogToEvents(PluginEvents& events) {
        SetHostLogHandler([&events](int /*rtuNumber*/, unsigned level, const std::string& line) {
            events.AddLog(level, GbkToTerminalText(line));
        });
    }
    LogToEvents(const LogToEvents&) = delete;
    LogToEvents& operator=(const LogToEvents&) = delete;
    ~LogToEvents() { SetHostLogHandler({}); }
};

// The transport settings as the plug-in reads them (the same keys, the same meanings).
ProbeSettings ProbeSettingsOf(const SiteSettings& settings) {
    ProbeSettings probe;
    probe.serverAddress = settings.Value("LoginInfo", "server_urls");
    // Case does not matter, so "HTTPS" also selects TLS; any other text, or a key never asked for,
    // means plain HTTP.
    probe.https = strcasecmp(settings.Value("Transport", "scheme").c_str(), "https") == 0;
    probe.caFile = settings.Value("Transport", "ca_file");
    probe.clientCert = settings.Value("Transport", "client_cert");
    probe.clientKey = settings.Value("Transport", "client_key");
    // Only the exact text "0" turns verification off; an empty or missing value leaves it on.
    probe.verifyPeer = settings.Value("Transport", "verify_peer") != "0";
    return probe;
}

}  // namespace

int RunSiteCheck(const std::string& plugin) {
    std::string error;
    const CreateProtocolFunction createProtocol = LoadProtocolModule(plugin, error);
    if (createProtocol == nullptr) {
        PrintLine("plug-in: FAILED " + EscapeControls(error));
        PrintLine("result: FAILED the plug-in could not be loaded");
        return 1;
    }
    PrintLine("plug-in: ok " + EscapeControls(plugin) + " loaded, checking RTU " +
              std::to_string(kRtuNumber));

    // Order matters from here to `protocol`. Locals are destroyed in reverse, so the protocol
    // object goes first, while the RTU, queue, sink, log handler and events it may still use
    // exist.
    SiteSettings settings;  // observes the plug-in's own reading of the file
    PluginEvents events;
    LogToEvents logToEvents(events);
    StandInSink sink([&events](uint16_t /*rtuNumber*/, uint16_t kind, uint8_t value) {
        events.AddReport(kind, value);
    });
    StandInCommandQueue queue;  // stays empty: a check never speaks on the PA system
    StandInRtu rtu(kRtuNumber, 0, 0);
    const std::unique_ptr<CProtocolBase> protocol(createProtocol());
    if (!protocol) {
        PrintLine("result: FAILED CreateProtocol gave no object");
        return 1;
    }
    ProtocolParams params;
    params.sink = &sink;
    params.cmdQueue = &queue;
    params.rtu = &rtu;
    protocol->Init(&params);
    // The plug-in's first exchange is already under way; the lines below print meanwhile.

    for (const std::string& line : settings.Lines()) PrintLine(line);
    // Needs the settings Init caused to be read; before that, each Value would be empty.
    for (const std::string& line : ProbeTransport(ProbeSettingsOf(settings))) PrintLine(line);
    const bool passed = FollowLoginAndPolls(events, PrintLine);
    PrintLine(passed ? "result: ok the plug-in logged in and polled the directory"
                     : "result: FAILED see the first FAILED line above");
    return passed ? 0 : 1;
}
