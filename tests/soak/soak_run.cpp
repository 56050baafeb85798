/*
 * Drives one soak from start to finish and records what happened in a SoakObservations. RunSoak
 * builds a Soak, whose Run starts the simulator, then the host against the port the simulator
 * reported, and sends commands while faults are switched on and off. Reader threads bring the
 * programs' lines to OnSimLine and OnHostLine, which sort them into the observations under one
 * mutex and wake the waits in Run; a further thread samples the host's memory. A step that fails
 * throws, and RunSoak turns that into the failure text. The logs are scanned for granted secrets
 * only after the Soak object is gone.
 */
#include "tests/soak/soak_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "tests/soak/command_script.h"
#include "tests/soak/fault_schedule.h"
#include "tests/soak/memory_probe.h"
#include "tests/soak/stream_logs.h"
#include "tests/support/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What a warm RTU has logged: the soak's whole directory, so that every start command's
// subsystem mask reaches the simulator as ids.
constexpr char kCallStationsKnown[] = "Num of call_stations is 8";
constexpr char kSubsystemsKnown[] = "Num of subsystems is 32";

constexpr double kWarmUpLimit = 60;
constexpr double kDrainLimit = 90;
constexpr double kTailSeconds = 3;

// The soak reports a program's end as a shell would.
std::optional<int> ShellStatus(const std::optional<ChildEnd>& end) {
    if (!end) return std::nullopt;
    return end->ShellStatus();
}

std::string MakeWorkDirectory(const std::string& wanted) {
    if (!wanted.empty()) {
        mkdir(wanted.c_str(), 0700);
        return wanted;
    }
    char pattern[] = "/tmp/pa-soak-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a work directory");
    return pattern;
}

// Serves one run: afterwards the port stays set and recording and sampling stay off. Members are
// destroyed in reverse order, so the host goes before the simulator, and both go before the logs.
class Soak {
  public:
    Soak(const SoakOptions& options, SoakObservations& seen)
        : options_(options), seen_(seen), start_(Clock::now()) {
        for (int rtu = 1; rtu <= options.rtus; ++rtu) seen_.rtuNumbers.push_back(rtu);
    }
    // Joins the sampler before the members go, because it reads host_ and takes mutex_. This also
    // covers a Run that threw midway: destroying a thread that is still joinable would end the
    // whole process.
    ~Soak() {
        sampling_ = false;
        if (sampler_.joinable()) sampler_.join();
    }
    Soak(const Soak&) = delete;
    Soak& operator=(const Soak&) = delete;

    void Run();

  private:
    double Now() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

    void StartSimulator();
    void StartHost();
    void OnSimLine(ChildStream stream, const std::string& line);
    void OnHostLine(ChildStream stream, const std::string& line);
    void SampleMemory();

    // Waits until `done` holds (checked under the lock) or `seconds` pass.
    bool WaitUntil(const std::function<bool()>& done, double seconds);
    void Require(bool condition, const std::string& what) {
        if (!condition) throw std::runtime_error(what);
    }
    void ToSimulator(const std::string& line) {
        Require(sim_->Write(line + "\n"), "pa-sim no longer reads its input");
    }
    // Sends commands at the soak's rate for `seconds`.
    void SendCommands(double seconds);

    const SoakOptions& options_;
    SoakObservations& seen_;
    const Clock::time_point start_;
    std::unique_ptr<CommandScript> script_;

    std::mutex mutex_;  // guards everything below and `seen_` while the programs run
    std::condition_variable changed_;
    std::optional<int> port_;
    std::set<int> knowCallStations_;
    std::set<int> knowSubsystems_;
    std::map<int, size_t> wanted_;    // per RTU: commands sent that want an answer
    std::map<int, size_t> answered_;  // per RTU: answers
    bool recording_ = true;
    std::atomic<int> cycle_{0};
    std::atomic<bool> hostile_{false};
    std::atomic<bool> sampling_{true};

    // The logs outlive the programs, whose reader threads write them.
    std::unique_ptr<StreamLogs> simLogs_;
    std::unique_ptr<StreamLogs> hostLogs_;
    std::unique_ptr<ChildProcess> sim_;
    std::unique_ptr<ChildProcess> host_;
    std::thread sampler_;  // reads the host's memory until the shutdown begins
};

void Soak::OnSimLine(ChildStream stream, const std::string& line) {
    // Taken before the lock, so that waiting behind another reader doesn't make the line look
    // later than it came.
    const double at = Now();
    std::lock_guard<std::mutex> lock(mutex_);
    ++seen_.outputLines;
    if (stream == ChildStream::kError) {
        seen_.simErrors.push_back(line);
        return;
    }
    // Until the port is known, an output line is tried as the listening line and nothing else.
    if (!port_) {
        port_ = ReadListeningPort(line);
        if (port_) changed_.notify_all();
        return;
    }
    auto request = ReadSimMicRequest(line, at);
    if (!request) return;
    if (recording_) {
        seen_.micRequests.push_back(*request);
    } else if (request->start) {
        ++seen_.busyAtQuit;  // a start of the shutdown, now in an exchange that never ends
    }
}

void Soak::OnHostLine(ChildStream stream, const std::string& line) {
    const double at = Now();
    std::lock_guard<std::mutex> lock(mutex_);
    ++seen_.outputLines;
    if (stream == ChildStream::kError) {
        seen_.hostErrors.push_back(line);
        return;
    }
    if (auto report = ReadHostReport(line, at)) {
        if (!recording_) return;
        seen_.reports.push_back(*report);
        if (report->kind == 2) {
            ++answered_[report->rtuNumber];
            changed_.notify_all();
        }
        return;
    }
    int rtuNumber = 0;
    int count = 0;
    if (ReadQueueLength(line, rtuNumber, count)) {
        seen_.queueLengths[rtuNumber] = count;
        changed_.notify_all();
        return;
    }
    std::string text;
    if (ReadHostLog(line, rtuNumber, text)) {
        // The text has to equal the constant exactly. Sets keep an RTU that logs a line twice from
        // counting twice, as Run compares their sizes with the number of RTUs.
        if (text == kCallStationsKnown) knowCallStations_.insert(rtuNumber);
        if (text == kSubsystemsKnown) knowSubsystems_.insert(rtuNumber);
        changed_.notify_all();
    }
}

// Tests `done` at once and again after each wake with mutex_ held, so `done` must not lock it. A
// condition that is met right at the limit still counts as met.
bool Soak::WaitUntil(const std::function<bool()>& done, double seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), done);
}

void Soak::StartSimulator() {
    const std::string prefix = seen_.workDirectory + "/pa-sim";
    // Port 0 lets the system pick a free port, so the simulator's own output has to tell which one
    // it got.
    std::vector<std::string> arguments{
        options_.paSim, "--listen",         "127.0.0.1:0",
        "--directory",  options_.directory, "--timestamps",
        "elapsed",      "--record-grants",  seen_.workDirectory + "/grants"};
    if (options_.tls) {
        const std::string certificates = seen_.workDirectory + "/certificates";
        const std::string command = options_.certificateScript + " " + certificates;
        Require(std::system(command.c_str()) == 0, "cannot make certificates: " + command);
        for (const char* argument : {"--tls-cert", "server.pem", "--tls-key", "server.key"}) {
            arguments.push_back(argument[0] == '-' ? std::string(argument)
                                                   : certificates + "/" + argument);
        }
    }
    if (options_.keepAlive) {
        // Longer than a poll cycle, so that a kept connection lasts from one to the next.
        for (const char* argument : {"--keep-alive", "1000000", "--keep-alive-idle", "30"}) {
            arguments.push_back(argument);
        }
    }
    // The logs come first because a reader thread may deliver a line before sim_ is even assigned;
    // the callback therefore doesn't touch sim_.
    simLogs_ = std::make_unique<StreamLogs>(prefix);
    sim_ = std::make_unique<ChildProcess>(arguments, EnvironmentChanges{},
                                          [this](ChildStream stream, const std::string& line) {
                                              simLogs_->Add(stream, line);
                                              OnSimLine(stream, line);
                                          });
    Require(WaitUntil([this] { return port_.has_value(); }, 10),
            "pa-sim did not say where it listens");
}

void Soak::StartHost() {
    const std::string cfg = seen_.workDirectory + "/cfg";
    mkdir(cfg.c_str(), 0700);
    {
        // port_ can be read without the lock: it is set once, and StartSimulator has already seen
        // it set. The inner block closes the file before the host starts.
        std::ofstream ini(cfg + "/Pa4line.ini");
        ini << "[LoginInfo]\nserver_urls = 127.0.0.1:" << *port_
            << "\nauthName = vkad\nuserNum = 5806\n";
        if (options_.tls || options_.keepAlive) ini << "[Transport]\n";
        if (options_.tls) {
            ini << "scheme = https\nca_file = " << seen_.workDirectory << "/certificates/ca.pem\n";
        }
        if (options_.keepAlive) ini << "keep_alive = 1\n";
        Require(ini.good(), "cannot write " + cfg + "/Pa4line.ini");
    }
    std::vector<std::string> arguments = {options_.fephost, "--timestamps"};
    for (const int rtu : seen_.rtuNumbers) {
        arguments.push_back("--rtu");
        arguments.push_back(std::to_string(rtu));
    }
    arguments.push_back(options_.plugin);
    // With glibc's default of eight arenas per core, the host's 200 threads spread their small
    // allocations over dozens of arenas, and resident memory creeps up by their slack long
    // after the heap itself stopped growing. Two arenas make resident memory follow the heap.
    hostLogs_ = std::make_unique<StreamLogs>(seen_.workDirectory + "/fephost");
    host_ = std::make_unique<ChildProcess>(
        arguments, EnvironmentChanges{{"FEPROOT", seen_.workDirectory}, {"MALLOC_ARENA_MAX", "2"}},
        [this](ChildStream stream, const std::string& line) {
            hostLogs_->Add(stream, line);
            OnHostLine(stream, line);
        });
}

// Takes a sample about twice a second and skips it when the memory cannot be read. The lock covers
// only the push, so reading the memory doesn't hold up the line handlers. host_ must be set before
// this thread starts.
void Soak::SampleMemory() {
    while (sampling_) {
        MemorySample sample;
        sample.at = Now();
        sample.cycle = cycle_;
        sample.hostile = hostile_;
        if (ReadProcessMemory(host_->pid(), sample.rssKiB, sample.hwmKiB)) {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.memory.push_back(sample);
        }
        std::this_thread::sleep_for(milliseconds(500));
    }
}

void Soak::SendCommands(double seconds) {
    const double begin = Now();
    size_t sent = 0;
    for (double now = begin; now < begin + seconds; now = Now()) {
        Require(!host_->WaitForEnd(milliseconds(0)), "fephost ended during the soak");
        // Paced by elapsed time, so late turns don't lower the rate. At 10 commands a second, 0.25
        // s gives due = 2; if the next turn comes only at 0.58 s, due is 5 and three commands go
        // out at once.
        const size_t due = static_cast<size_t>((now - begin) * options_.commandsPerSecond);
        for (; sent < due; ++sent) {
            SentCommand command;
            std::string line;
            {
                // Recorded and counted before the write, so that an answer cannot come in ahead of
                // its command. The lock is dropped before the write, which can block on a full
                // pipe: OnHostLine needs the same lock to take in the host's output, and a host
                // stuck on its output might never read its input.
                std::lock_guard<std::mutex> lock(mutex_);
                line = script_->Next(Now(), command);
                seen_.commands.push_back(command);
                if (command.kind != CommandKind::kIgnored) ++wanted_[command.rtuNumber];
            }
            Require(host_->Write(line + "\n"), "fephost no longer reads its input");
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
}

void Soak::Run() {
    seen_.workDirectory = MakeWorkDirectory(options_.workDirectory);
    script_ = std::make_unique<CommandScript>(seen_.rtuNumbers, options_.seed);
    StartSimulator();
    StartHost();
    sampler_ = std::thread([this] { SampleMemory(); });

    const size_t rtus = seen_.rtuNumbers.size();
    Require(WaitUntil(
                [&] { return knowCallStations_.size() == rtus && knowSubsystems_.size() == rtus; },
                kWarmUpLimit),
            "not every RTU logged in and read the directory within a minute");
    seen_.warmUpEnd = Now();

    const std::vector<FaultPhase> phases = FaultCycle();
    for (int cycle = 1; cycle <= options_.cycles; ++cycle) {
        // Memory samples carry this number: 0 is the warm-up, 1 to `cycles` are the fault cycles,
        // and `cycles` + 1 is the quiet end with the drain.
        cycle_ = cycle;
        for (const FaultPhase& phase : phases) {
            seen_.phases.push_back(phase.name);
            // The phase right after a hostile one still counts as hostile. The current name has
            // just been pushed, so size - 2 is the phase before it, even across two cycles. For
            // the phases hostile, A, B the flag goes true, true, false.
            const bool after = hostile_ && seen_.phases.size() >= 2 &&
                               seen_.phases[seen_.phases.size() - 2] == "hostile";
            hostile_ = phase.name == "hostile" || after;
            for (const std::string& line : phase.enter) ToSimulator(line);
            SendCommands(options_.phaseSeconds);
            for (const std::string& line : phase.leave) ToSimulator(line);
        }
    }
    seen_.faultEnd = Now();
    hostile_ = false;
    cycle_ = options_.cycles + 1;
    SendCommands(options_.finalSeconds);

    // Giving up here is no failure: the run goes on with what came. Answers are counted per RTU
    // and not matched to single commands; an RTU with none yet reads as 0, because operator[]
    // creates its entry.
    WaitUntil(
        [&] {
            for (const auto& [rtu, wanted] : wanted_) {
                if (answered_[rtu] < wanted) return false;
            }
            return true;
        },
        kDrainLimit);
    seen_.drained = Now();
    std::this_thread::sleep_for(milliseconds(500));  // the last pops follow the last answers
    Require(host_->Write("queued\n"), "fephost no longer reads its input");
    WaitUntil([&] { return seen_.queueLengths.size() == rtus; }, 10);

    // The shutdown: every RTU with a command in an exchange that the simulator never answers,
    // the polls falling silent one after another, and then quit.
    sampling_ = false;
    {
        // Under the lock the switch falls between two lines and not within the handling of one.
        // From here on reports are dropped, and a mic request that is a start raises busyAtQuit
        // instead of joining micRequests.
        std::lock_guard<std::mutex> lock(mutex_);
        recording_ = false;
        seen_.tailStart = Now();
    }
    // Silence has to come first, or the start commands below could still be answered.
    ToSimulator("fault all silent");
    for (const int rtu : seen_.rtuNumbers) {
        host_->Write("start 1 1 " + CodePositions(StartCode(rtu, 0)) +
                     " rtu=" + std::to_string(rtu) + "\n");
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(kTailSeconds));
    const double quitAt = Now();
    host_->Write("quit\n");
    // Waits 30 s beyond the quit limit, so that a host that is merely late still yields a measured
    // time: a limit of 10 waits 40000 ms. The wait also covers the last lines of both streams,
    // which quitSeconds therefore includes. If the host still runs after that, both values stay
    // empty and destroying host_ kills it.
    seen_.hostStatus = ShellStatus(host_->WaitForEnd(
        milliseconds(static_cast<long>((options_.quitLimitSeconds + 30) * 1000))));
    if (seen_.hostStatus) seen_.quitSeconds = Now() - quitAt;
    // Told to quit only now, so that the simulator stays there, silent, for the host's whole
    // shutdown.
    ToSimulator("quit");
    seen_.simStatus = ShellStatus(sim_->WaitForEnd(milliseconds(15000)));
}

// Every line either program wrote, on either stream, against every id and token that the
// simulator granted during the run.
void ScanForSecrets(SoakObservations& seen) {
    SecretScanner scanner;
    std::ifstream grants(seen.workDirectory + "/grants");
    for (std::string kind, secret; grants >> kind >> secret;) scanner.Add(secret);
    seen.secretsGranted = scanner.size();
    for (const char* name : {"fephost.out", "fephost.err", "pa-sim.out", "pa-sim.err"}) {
        std::ifstream log(seen.workDirectory + "/" + name);
        size_t number = 0;
        for (std::string line; std::getline(log, line);) {
            ++number;
            const std::string shown = scanner.Find(line);
            if (!shown.empty()) {
                // The finding gives the place and the length but not the secret itself, so the
                // results don't repeat it. A line adds at most one finding.
                seen.secretsShown.Add(std::string(name) + " line " + std::to_string(number) +
                                      " shows a granted secret of " + std::to_string(shown.size()) +
                                      " characters");
            }
        }
    }
}

}  // namespace

SoakObservations RunSoak(const SoakOptions& options) {
    SoakObservations seen;
    // When a step throws, the scan is skipped and the caller gets what was recorded up to then,
    // together with the failure text.
    try {
        {
            Soak soak(options, seen);
            soak.Run();
        }  // both programs have ended and their logs are closed
        ScanForSecrets(seen);
    } catch (const std::exception& failure) {
        seen.failure = failure.what();
    }
    return seen;
}
