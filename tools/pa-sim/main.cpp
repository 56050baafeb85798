// pa-sim: a stand-in PA server for commissioning and tests. See SimUsage for the interface.

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/pa-sim/api.h"
#include "tools/pa-sim/command_input.h"
#include "tools/pa-sim/default_directory.h"
#include "tools/pa-sim/directory.h"
#include "tools/pa-sim/envelope.h"
#include "tools/pa-sim/fault.h"
#include "tools/pa-sim/login_registry.h"
#include "tools/pa-sim/mic_desk.h"
#include "tools/pa-sim/request_log.h"
#include "tools/pa-sim/sim_control.h"
#include "tools/pa-sim/sim_controller.h"
#include "tools/pa-sim/sim_options.h"
#include "tools/pa-sim/sim_server.h"
#include "tools/version_text.h"

namespace {

int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "pa-sim: %s\n", message.c_str());
    return code;
}

// Ends the controller on SIGINT or SIGTERM. The signals are blocked in every thread and
// taken here, so no handler runs in the middle of a lock.
class SignalWatch {
  public:
    // The thread holds a reference to the controller, so the watch must be destroyed before it.
    // Declaring it later in main ensures that.
    explicit SignalWatch(SimController& controller)
        : thread_([this, &controller] {
              sigset_t wanted;
              sigemptyset(&wanted);
              sigaddset(&wanted, SIGINT);
              sigaddset(&wanted, SIGTERM);
              const timespec step{0, 100 * 1000 * 1000};
              // The wait ends every 100 ms to look at stop_, so the destructor waits about that
              // long at most when no signal comes. A timeout returns -1 and the loop goes on.
              while (!stop_) {
                  if (sigtimedwait(&wanted, nullptr, &step) > 0) {
                      controller.RequestQuit();
                      return;
                  }
              }
          }) {}
    ~SignalWatch() {
        stop_ = true;
        thread_.join();
    }

  private:
    // Declared before thread_ because members are initialised in this order and the new thread
    // reads the flag at once.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Must run before the first thread starts: threads inherit the signal mask, and one that left
// SIGINT unblocked could take it with the default action and end the process.
void BlockStopSignals() {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    // With SIGPIPE ignored, writing to a connection that the client has closed fails with EPIPE
    // instead of killing the simulator.
    std::signal(SIGPIPE, SIG_IGN);
    // A background job that reads its terminal gets EIO instead of being stopped.
    std::signal(SIGTTIN, SIG_IGN);
}

// Appends grants to the file named by --record-grants; 0600, as it holds secrets.
class GrantRecorder {
  public:
    bool Open(const std::string& path) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        file_ = fdopen(fd, "a");
        // fdopen takes over the descriptor only when it succeeds, so on failure it has to be
        // closed here.
        if (file_ == nullptr) close(fd);
        return file_ != nullptr;
    }
    ~GrantRecorder() {
        if (file_ != nullptr) std::fclose(file_);
    }
    // Needs a successful Open, as file_ is null before. One fprintf per grant keeps lines whole
    // when several threads record, and the flush lets a test read the grant at once.
    void Record(const char* kind, const std::string& value) {
        std::fprintf(file_, "%s %s\n", kind, value.c_str());
        std::fflush(file_);
    }

  private:
    std::FILE* file_ = nullptr;
};

// The part about connections appears only when more than one request per connection is allowed;
// with 1 the line ends after the token lifetime.
std::string StartupSummary(const SimOptions& options, const Directory& directory,
                           const std::string& directoryPath) {
    return "pa-sim: " + std::to_string(directory.callStations.size()) + " call stations, " +
           std::to_string(directory.subsystems.size()) + " subsystems, " +
           std::to_string(directory.zones.size()) + " zones from " + directoryPath +
           "; registration takes authName \"" + options.authName + "\" with userNum " +
           std::to_string(options.userNum) + "; tokens last " +
           std::to_string(options.tokenLifetimeSeconds) + " s" +
           (options.keepAliveRequests > 1
                ? "; a connection carries up to " + std::to_string(options.keepAliveRequests) +
                      " requests and is closed after " +
                      std::to_string(options.keepAliveIdleSeconds) + " s without one"
                : std::string());
}

}  // namespace

int main(int argc, char** argv) {
    BlockStopSignals();
    SimOptions options;
    std::string error;
    if (!ParseSimOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        return Fail(kExitUsage, error);
    }
    if (options.help) {
        std::fputs(SimUsage().c_str(), stdout);
        return kExitOk;
    }
    if (options.version) {
        std::fputs(VersionText("pa-sim").c_str(), stdout);
        return kExitOk;
    }
    // The default path is used only when none was given, and the summary later names the path
    // really loaded.
    const std::string directoryPath =
        options.directoryPath.empty() ? DefaultDirectoryPath() : options.directoryPath;
    Directory directory;
    if (!LoadDirectory(directoryPath, directory, error)) return Fail(kExitDirectory, error);
    // Checked before anything listens, so bad TLS files end the start with their own exit code.
    if (options.tls.Enabled() && !CheckTlsFiles(options.tls, error)) return Fail(kExitTls, error);
    // Lives outside the try block, so it outlasts the registry, whose observer keeps a reference
    // to it.
    GrantRecorder recorder;
    if (!options.grantsFile.empty() && !recorder.Open(options.grantsFile)) {
        return Fail(kExitUsage, "--record-grants: cannot write " + options.grantsFile + ": " +
                                    std::strerror(errno));
    }

    try {
        SimLog log(options.timestamps);
        LoginSettings settings;
        settings.authName = options.authName;
        settings.userNum = options.userNum;
        settings.tokenLifetime = std::chrono::seconds(options.tokenLifetimeSeconds);
        LoginRegistry logins(settings);
        // The observer is set only when a file was opened, so Record never meets a null file_.
        if (!options.grantsFile.empty()) {
            logins.SetGrantObserver([&recorder](const char* kind, const std::string& value) {
                recorder.Record(kind, value);
            });
        }
        MicDesk desk(directory);
        FaultTable faults;
        // Applied in the order given, so a later assignment replaces an earlier one: a fault for
        // every path followed by one for "zones" leaves zones with its own.
        for (const FaultAssignment& assignment : options.faults) {
            faults.Set(assignment.endpoint, assignment.fault);
        }
        SimApi api(logins, desk);
        // Breaks a circle: the server needs the control commands, these need the controller, and
        // the controller needs the server. The callback captures this pointer by reference and it
        // is filled in below, so it must be set before a control request can arrive.
        SimControl* control = nullptr;
        SimServer server(
            api, faults, logins, log,
            [&control](const std::string& method, const std::vector<std::string>& words) {
                return control->RunHttp(method, words);
            });
        server.UseTls(options.tls);
        server.UseKeepAlive(options.keepAliveRequests, options.keepAliveIdleSeconds);
        server.UseCapacity(options.workerThreads, options.listenBacklog);
        SimController controller(server, log, options.host, options.port);
        SimControl commands(
            faults, logins, desk,
            ListenerControl{[&](std::optional<double> s) { return controller.RequestDown(s); },
                            [&] { return controller.RequestUp(); },
                            [&] { return controller.RequestQuit(); }});
        commands.ShowConnections(&server.Connections());
        control = &commands;

        bool inUse = false;
        std::string announcement;
        // The settings above and the control pointer have to be in place before this call. The
        // summary and the faults are logged only after it succeeds, so a failed start prints just
        // its error.
        if (!controller.Begin(options.startDownSeconds, announcement, error, inUse)) {
            return Fail(kExitListen, error);
        }
        log.Line(StartupSummary(options, directory, directoryPath));
        for (const FaultAssignment& assignment : options.faults) {
            log.Line(std::string("pa-sim: fault ") +
                     (assignment.endpoint ? InfoOf(*assignment.endpoint).name : "all") + "=" +
                     DescribeFault(assignment.fault));
        }
        log.Line(announcement);
        if (!IsLoopbackAddress(options.host)) {
            log.Line(
                "pa-sim: warning: other machines can reach this address, and the control "
                "paths under /sim/ ask nobody for a password");
        }
        // A stop signal that came earlier was blocked and is still pending, so this thread takes
        // it as soon as it waits.
        SignalWatch signals(controller);
        // Declared after the log and the commands that its callback uses, so it is destroyed
        // before them.
        std::unique_ptr<CommandInput> input;
        if (options.readStdin) {
            input = std::make_unique<CommandInput>(STDIN_FILENO, [&](std::string line) {
                // Input with CRLF line ends would otherwise leave "\r" on the last word, which
                // would then match no command. Blank lines are skipped without a log entry.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                const std::vector<std::string> words = SplitWords(line);
                if (words.empty()) return;
                const ControlOutcome outcome = commands.Run(words);
                // A command that returns state is logged as one-line JSON, any other by its
                // message.
                const std::string shown =
                    outcome.state.isNull() ? outcome.message : WriteCompact(outcome.state);
                log.Line("stdin: " + line + " -> " + (outcome.ok ? "" : "error: ") + shown);
            });
        }
        controller.Run();
        // Stopped while the log and the commands are still alive, and before the closing line is
        // written.
        if (input) input->Stop();
        log.Line("pa-sim: stopped");
    } catch (const std::exception& failure) {
        // The objects of the try block are already destroyed here, in reverse order, so the watch
        // thread has been joined before the error is printed.
        return Fail(kExitFailure, failure.what());
    }
    return kExitOk;
}
