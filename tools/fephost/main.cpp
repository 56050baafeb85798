// fephost: the stand-in front-end host. Loads a protocol module, makes one protocol object per
// RTU, feeds the RTUs' command queues from standard input and shows on standard output what
// the objects log and report.

#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "host-stand-in/stand_in_objects.h"
#include "host/host_log.h"
#include "tools/fephost/command_line.h"
#include "tools/fephost/event_printer.h"
#include "tools/fephost/options.h"
#include "tools/fephost/protocol_module.h"
#include "tools/fephost/site_check.h"
#include "tools/fephost/terminal_text.h"
#include "tools/version_text.h"

namespace {

// Reads commands until the end of the input or "quit". A line that cannot be read is
// reported on standard error and skipped.
void RunCommands(std::istream& input, const std::vector<int>& rtuNumbers,
                 StandInCommandQueue& queue, EventPrinter& printer) {
    std::string line;
    for (long lineNumber = 1; std::getline(input, line); ++lineNumber) {
        HostAction action;
        std::string error;
        if (!ParseCommandLine(line, rtuNumbers, action, error)) {
            std::fprintf(stderr, "fephost: line %ld \"%s\": %s\n", lineNumber,
                         EscapeControls(line).c_str(), error.c_str());
            continue;
        }
        switch (action.kind) {
            case HostAction::Kind::kNothing:
                break;
            case HostAction::Kind::kQueue:
                queue.Push(action.rtuNumber, action.command);
                break;
            case HostAction::Kind::kWait:
                std::this_thread::sleep_for(std::chrono::duration<double>(action.seconds));
                break;
            case HostAction::Kind::kQueued:
                for (const int rtuNumber : rtuNumbers) {
                    if (action.rtuNumber == 0 || action.rtuNumber == rtuNumber)
                        printer.PrintQueueLength(rtuNumber, queue.Count(rtuNumber));
                }
                break;
            case HostAction::Kind::kQuit:
                return;
        }
    }
}

// The protocol objects of this run. Destroying them stops their threads; they go side by
// side, so that quitting takes as long as the slowest object needs, not the sum of them all.
class ProtocolObjects {
  public:
    ProtocolObjects() = default;
    ProtocolObjects(const ProtocolObjects&) = delete;
    ProtocolObjects& operator=(const ProtocolObjects&) = delete;
    ~ProtocolObjects() { DestroyAll(); }

    void Add(CProtocolBase* protocol) { objects_.push_back(protocol); }

    void DestroyAll() {
        std::vector<std::thread> enders;
        for (CProtocolBase* protocol : objects_) {
            try {
                enders.emplace_back([protocol] { delete protocol; });
            } catch (const std::exception&) {
                delete protocol;
            }
        }
        for (std::thread& ender : enders) ender.join();
        objects_.clear();
    }

  private:
    std::vector<CProtocolBase*> objects_;
};

// Sends host-log lines to the printer while it lives.
class LogToPrinter {
  public:
    explicit LogToPrinter(EventPrinter& printer) {
        SetHostLogHandler([&printer](int rtuNumber, unsigned level, const std::string& line) {
            printer.PrintLog(rtuNumber, level, line);
        });
    }
    LogToPrinter(const LogToPrinter&) = delete;
    LogToPrinter& operator=(const LogToPrinter&) = delete;
    ~LogToPrinter() { SetHostLogHandler({}); }
};

int RunHost(const FephostOptions& options) {
    std::string error;
    const CreateProtocolFunction createProtocol = LoadProtocolModule(options.plugin, error);
    if (createProtocol == nullptr) {
        std::fprintf(stderr, "fephost: %s\n", error.c_str());
        return 1;
    }

    EventPrinter printer(stdout, options.timestamps);
    LogToPrinter logToPrinter(printer);
    StandInSink sink([&printer](uint16_t rtuNumber, uint16_t kind, uint8_t value) {
        printer.PrintReport(rtuNumber, kind, value);
    });
    StandInCommandQueue queue;
    std::deque<StandInRtu> rtus;  // a deque keeps every RTU object where it was made
    ProtocolObjects protocols;    // made last, so destroyed first: the objects use all of the above

    int status = 0;
    // In the order of the --rtu options, as the help says: a plug-in that keeps one pair of
    // periods for the process ends up with the last RTU's.
    for (const int rtuNumber : options.rtuNumbers) {
        CProtocolBase* protocol = createProtocol();
        if (protocol == nullptr) {
            std::fprintf(stderr, "fephost: CreateProtocol gave no object for RTU %d\n", rtuNumber);
            status = 1;
            break;
        }
        protocols.Add(protocol);
        const RtuPeriods periods = PeriodsOf(options, rtuNumber);
        rtus.emplace_back(rtuNumber, periods.registration, periods.token);
        ProtocolParams params;
        params.sink = &sink;
        params.cmdQueue = &queue;
        params.rtu = &rtus.back();
        protocol->Init(&params);
    }
    if (status == 0) RunCommands(std::cin, options.rtuNumbers, queue, printer);

    protocols.DestroyAll();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        FephostOptions options;
        std::string error;
        if (!ParseOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
            std::fprintf(stderr, "fephost: %s\nTry 'fephost --help'.\n", error.c_str());
            return 2;
        }
        if (options.help) {
            std::fputs(UsageText(), stdout);
            return 0;
        }
        if (options.version) {
            std::fputs(VersionText("fephost").c_str(), stdout);
            return 0;
        }
        if (options.check) return RunSiteCheck(options.plugin);
        return RunHost(options);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "fephost: %s\n", failure.what());
        return 1;
    }
}
