#include "tools/fephost/site_check.h"

#include <strings.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "host-stand-in/stand_in_objects.h"
#include "host/host_log.h"
#include "tools/fephost/check_transcript.h"
#include "tools/fephost/login_steps.h"
#include "tools/fephost/plugin_events.h"
#include "tools/fephost/protocol_module.h"
#include "tools/fephost/site_file.h"
#include "tools/fephost/site_settings.h"
#include "tools/fephost/terminal_text.h"
#include "tools/fephost/transport_probe.h"

namespace {

constexpr int kRtuNumber = 1;
// Init's last line before its first thread runs: what the plug-in logged up to it, it logged
// while it read its configuration.
constexpr char kFirstThreadLine[] = "Create [rxprocess] thread OK!";
// Lines of an exchange, not of the reading.
constexpr char kExchangeMark[] = "link to the PA server down: ";
constexpr char kTlsMark[] = "TLS link to the PA server failed: ";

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

// The lines Init logged while it read its configuration. The first exchange may have begun
// before Init logged that its thread runs: its report and its own lines stay for the steps.
std::vector<PluginEvent> TakeInitLines(PluginEvents& events) {
    std::vector<PluginEvent> initLines;
    std::vector<PluginEvent> exchangeEvents;
    for (PluginEvent& event : events.TakeUntilLog(kFirstThreadLine)) {
        const bool exchanges = event.kind == PluginEvent::Kind::kReport ||
                               event.text.find(kExchangeMark) != std::string::npos ||
                               event.text.find(kTlsMark) != std::string::npos;
        (exchanges ? exchangeEvents : initLines).push_back(std::move(event));
    }
    for (auto event = exchangeEvents.rbegin(); event != exchangeEvents.rend(); ++event)
        events.PutBack(std::move(*event));
    return initLines;
}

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

std::string Counted(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The configuration step: the file, then what in it is never read.
void SayConfiguration(const SiteFile& file, const std::vector<PluginEvent>& initEvents,
                      CheckTranscript& transcript) {
    std::size_t notParsed = 0;
    for (const SettingsFinding& finding : file.findings)
        if (finding.kind == SettingsFinding::Kind::kNotParsed) ++notParsed;
    const std::string shown = EscapeControls(file.path) + " (" + PathOrigin() + ")";
    if (notParsed > 0) {
        transcript.Step("configuration: FAILED " + shown + ": " +
                            Counted(notParsed, "line does", "lines do") +
                            " not parse, so what they set stays at its default",
                        kCheckConfigurationError);
    } else {
        transcript.Step(
            "configuration: ok " + shown + " read" +
            (file.findings.empty()
                 ? std::string()
                 : ", " + Counted(file.findings.size(), "line", "lines") + " of it never read"));
    }
    for (const SettingsFinding& finding : file.findings) transcript.Under(FindingLine(finding));
    // The plug-in says the same findings; the check's own lines above say them once.
    const std::string ownFindings =
        "the configuration file " + EscapeControls(file.path) + ", line ";
    for (const PluginEvent& event : initEvents) {
        if (event.kind != PluginEvent::Kind::kLog || event.level < 4) continue;
        if (event.text.find(ownFindings) != std::string::npos) continue;
        transcript.Under("plug-in: " + event.text);
    }
}

// Whether failed logins are paced, by the plug-in's rule: whole seconds above 0.
void SayPacing(const SiteSettings& settings, CheckTranscript& transcript) {
    const std::string value = settings.Value("Service", "retry_backoff_max");
    bool digits = !value.empty();
    for (const char c : value) digits = digits && std::isdigit(static_cast<unsigned char>(c)) != 0;
    const std::size_t first = value.find_first_not_of('0');
    if (digits && first != std::string::npos) {
        // The plug-in takes more than an hour as an hour.
        const std::string seconds = value.size() - first > 4 || std::stoi(value) > 3600
                                        ? std::string("3600")
                                        : value.substr(first);
        transcript.Step("pacing: ok failed logins wait up to " + seconds +
                        " s apart while the PA server is down");
        return;
    }
    transcript.Step("pacing: off (Service retry_backoff_max = \"" + EscapeControls(value) +
                    "\"): while the PA server is down, every RTU logs in again every 100 ms and "
                    "logs and reports each attempt; the example file sets 30");
}

}  // namespace

int RunSiteCheck(const std::string& plugin) {
    CheckTranscript transcript;
    std::string error;
    const CreateProtocolFunction createProtocol = LoadProtocolModule(plugin, error);
    if (createProtocol == nullptr) {
        transcript.Step("plug-in: FAILED " + EscapeControls(error));
        return transcript.Finish("");
    }
    transcript.Step("plug-in: ok " + EscapeControls(plugin) + " loaded, checking RTU " +
                    std::to_string(kRtuNumber));

    // A check that would read no file checks nothing: the defaults are nobody's site.
    const SiteFile file = LookAtSiteFile();
    if (!file.failure.empty()) {
        transcript.Step("configuration: FAILED " + file.failure + ": nothing is checked",
                        kCheckNoConfiguration);
        return transcript.Finish("");
    }

    SiteSettings settings;  // observes the plug-in's own reading of the file
    PluginEvents events;
    LogToEvents logToEvents(events);
    StandInSink sink([&events](uint16_t /*rtuNumber*/, uint16_t kind, uint8_t value) {
        events.AddReport(kind, value);
    });
    StandInCommandQueue queue;  // stays empty: a check never speaks on the PA system
    StandInRtu rtu(kRtuNumber, 0, 0);
    std::unique_ptr<CProtocolBase> protocol(createProtocol());
    if (!protocol) {
        transcript.Step("plug-in: FAILED CreateProtocol gave no object");
        return transcript.Finish("");
    }
    ProtocolParams params;
    params.sink = &sink;
    params.cmdQueue = &queue;
    params.rtu = &rtu;
    protocol->Init(&params);
    // The plug-in's first exchange is already under way; the lines below print meanwhile.

    const std::vector<PluginEvent> initEvents = TakeInitLines(events);
    if (!settings.FileRead()) {
        protocol.reset();  // its exchanges would go to the defaults
        transcript.Step("configuration: FAILED " + EscapeControls(file.path) + " (" + PathOrigin() +
                            ") was not read by the plug-in: nothing is checked",
                        kCheckNoConfiguration);
        for (const PluginEvent& event : initEvents) {
            if (event.kind == PluginEvent::Kind::kLog && event.level >= 4)
                transcript.Under("plug-in: " + event.text);
        }
        return transcript.Finish("");
    }
    SayConfiguration(file, initEvents, transcript);
    for (const std::string& line : settings.Lines()) transcript.Under(line);
    SayPacing(settings, transcript);

    const TransportProbe probe = ProbeTransport(ProbeSettingsOf(settings));
    for (const std::string& line : probe.lines) transcript.Step(line);
    FollowLoginAndPolls(events, transcript, probe.tlsHint);
    return transcript.Finish("the plug-in logged in and polled the directory");
}
