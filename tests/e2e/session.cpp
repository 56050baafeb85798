#include "tests/e2e/session.h"

#include <fstream>
#include <stdexcept>

#include "tests/e2e/sanitizer_build.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const milliseconds kStartLimit(15000);  // generous: the sanitizer builds start slowly
// How long a host may take to quit at the end of a test, whatever the test did.
const milliseconds kQuitLimit(kSanitizerBuild ? 8000 : 3000);
// How many of each program's last output lines a failure message shows.
constexpr std::size_t kTranscriptLines = 40;

std::string Escaped(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// A match at index 7 leaves the cursor at 8, so the same line is not found twice. On a timeout the
// cursor stays put and the caller can search the same lines again.
bool Advance(ChildProcess& process, const std::regex& pattern, std::size_t& cursor,
             milliseconds limit) {
    const std::optional<std::size_t> found = process.WaitForLine(pattern, cursor, limit);
    if (!found) return false;
    cursor = *found + 1;
    return true;
}

}  // namespace

std::regex LineWith(const std::string& text) {
    return std::regex(".*" + Escaped(text) + ".*");
}
std::regex LineIs(const std::string& text) {
    return std::regex(Escaped(text));
}

// The options come right after the program's path, in the order given; the site root travels in
// the environment, not as an argument.
std::unique_ptr<ChildProcess> StartFephost(const std::string& root,
                                           const std::vector<std::string>& options) {
    std::vector<std::string> arguments{FEPHOST_PATH};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return std::make_unique<ChildProcess>(arguments, EnvironmentChanges{{"FEPROOT", root}});
}

SimProcess::SimProcess(const std::vector<std::string>& options, const std::string& workDir)
    : grantsFile_(workDir + "/grants.txt") {
    std::vector<std::string> arguments{
        PA_SIM_PATH, "--listen",     "127.0.0.1:0", "--record-grants",
        grantsFile_, "--timestamps", "none"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    process_ = std::make_unique<ChildProcess>(arguments);
    // "pa-sim: listening on http://127.0.0.1:PORT" (or https) or "pa-sim: down on
    // 127.0.0.1:PORT ..."
    const std::regex announcement(
        R"((?:[0-9:.+]+ )?pa-sim: (?:listening on https?://|down on )127\.0\.0\.1:([0-9]+).*)");
    const std::optional<std::size_t> line = process_->WaitForLine(announcement, 0, kStartLimit);
    if (!line) throw std::runtime_error("pa-sim did not say where it listens");
    std::smatch match;
    const std::string text = process_->OutputLines()[*line];
    std::regex_match(text, match, announcement);
    port_ = std::stoi(match[1]);
}

void SimProcess::Command(const std::string& line) {
    process_->Write(line + "\n");
}

// Reads the file afresh on each call, as pairs of words of which the second is the granted value.
// A file that cannot be opened gives an empty list.
std::vector<std::string> SimProcess::Grants() const {
    std::ifstream file(grantsFile_);
    std::vector<std::string> grants;
    std::string kind;
    std::string value;
    while (file >> kind >> value) grants.push_back(value);
    return grants;
}

std::optional<ChildEnd> SimProcess::Quit() {
    Command("quit");
    return process_->WaitForEnd(milliseconds(5000));
}

HostProcess::HostProcess(const std::vector<std::string>& options, const std::string& serverAddress,
                         const std::string& workDir, const std::string& moreIni) {
    const std::string root = workDir + "/feproot";
    // The site file must be in place before the host starts. `moreIni` is appended directly to the
    // login section, so it has to open a section of its own unless it is meant to extend that one.
    WriteIniFile(root, LoginSection(serverAddress) + moreIni);
    std::vector<std::string> arguments = options;
    arguments.push_back(PA_PLUGIN_PATH);
    process_ = StartFephost(root, arguments);
}

void HostProcess::Command(const std::string& line) {
    process_->Write(line + "\n");
}

std::optional<milliseconds> HostProcess::Quit(milliseconds limit) {
    const auto begin = Clock::now();
    process_->Write("quit\n");
    // A timeout yields no end at all, which also differs from status 0, so both failures return
    // nullopt.
    if (process_->WaitForEnd(limit) != ExitedWith(0)) return std::nullopt;
    return std::chrono::duration_cast<milliseconds>(Clock::now() - begin);
}

void ExpectNoSecretInClear(const SimProcess& sim,
                           std::initializer_list<const ChildProcess*> others) {
    std::vector<std::string> lines;
    std::vector<const ChildProcess*> processes{&sim.process()};
    processes.insert(processes.end(), others.begin(), others.end());
    for (const ChildProcess* process : processes) {
        if (process == nullptr) continue;
        for (const auto& part : {process->OutputLines(), process->ErrorLines()}) {
            lines.insert(lines.end(), part.begin(), part.end());
        }
    }
    const std::vector<std::string> grants = sim.Grants();
    for (const std::string& grant : grants) ASSERT_GE(grant.size(), 32u);
    for (const std::string& line : lines) {
        for (const std::string& grant : grants) {
            EXPECT_EQ(line.find(grant), std::string::npos) << "a grant in clear: " << line;
        }
        EXPECT_EQ(line.find("PRIVATE KEY"), std::string::npos) << line;
    }
}

// The host quits while its simulator is still running. A host that fails to end is reported
// without stopping the teardown, so the simulator is still quit and the lines still searched.
void SessionTest::TearDown() {
    if (host_) {
        EXPECT_TRUE(host_->Quit(kQuitLimit)) << Transcript();
    }
    if (sim_) {
        sim_->Quit();
        ExpectNoSecretInClear(*sim_, {host_ ? &host_->process() : nullptr});
    }
}

void SessionTest::StartSim(const std::vector<std::string>& options) {
    sim_ = std::make_unique<SimProcess>(options, WorkDir());
}

void SessionTest::StartHost(const std::vector<std::string>& options, const std::string& moreIni) {
    // Needs StartSim first, since the address comes from the running simulator.
    host_ = std::make_unique<HostProcess>(options, sim_->Address(), WorkDir(), moreIni);
}

bool SessionTest::HostLine(const std::regex& pattern, std::size_t& cursor, milliseconds limit) {
    return Advance(host_->process(), pattern, cursor, limit);
}

bool SessionTest::SimLine(const std::regex& pattern, std::size_t& cursor, milliseconds limit) {
    return Advance(sim_->process(), pattern, cursor, limit);
}

std::string SessionTest::Transcript() const {
    std::string text;
    for (const auto& [name, process] : {std::make_pair("host", host_ ? &host_->process() : nullptr),
                                        std::make_pair("sim", sim_ ? &sim_->process() : nullptr)}) {
        if (process == nullptr) continue;
        const std::vector<std::string> lines = process->OutputLines();
        const std::size_t first =
            lines.size() > kTranscriptLines ? lines.size() - kTranscriptLines : 0;
        for (std::size_t i = first; i < lines.size(); ++i) {
            text += std::string(name) + "| " + lines[i] + "\n";
        }
        for (const std::string& line : process->ErrorLines()) {
            text += std::string(name) + " stderr| " + line + "\n";
        }
    }
    return text;
}
