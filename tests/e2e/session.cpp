#include "tests/e2e/session.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const milliseconds kStartLimit(15000);  // generous: the sanitizer builds start slowly

std::string Escaped(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

}  // namespace

std::regex LineWith(const std::string& text) {
    return std::regex(".*" + Escaped(text) + ".*");
}
std::regex LineIs(const std::string& text) {
    return std::regex(Escaped(text));
}

WatchedProcess::WatchedProcess(const std::vector<std::string>& arguments,
                               const std::map<std::string, std::optional<std::string>>& environment)
    : child_(arguments, environment),
      outputReader_([this] { Collect(false); }),
      errorReader_([this] { Collect(true); }) {}

WatchedProcess::~WatchedProcess() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    // The readers notice the stop within their read limit; killing comes with child_.
    outputReader_.join();
    errorReader_.join();
}

void WatchedProcess::Collect(bool error) {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) return;
        }
        std::string line;
        const bool got = error ? child_.ReadErrorLine(line, milliseconds(100))
                               : child_.ReadOutputLine(line, milliseconds(100));
        if (!got) {
            std::this_thread::sleep_for(milliseconds(10));  // the stream may have ended
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        (error ? error_ : output_).push_back(line);
        grew_.notify_all();
    }
}

std::optional<int> WatchedProcess::WaitForExit(milliseconds limit) {
    return child_.WaitForExit(limit);
}

std::optional<std::size_t> WatchedProcess::WaitForLine(const std::regex& pattern, std::size_t from,
                                                       milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::unique_lock<std::mutex> lock(mutex_);
    for (std::size_t next = from;;) {
        for (; next < output_.size(); ++next) {
            if (std::regex_match(output_[next], pattern)) return next;
        }
        if (grew_.wait_until(lock, deadline) == std::cv_status::timeout && next == output_.size()) {
            return std::nullopt;
        }
    }
}

std::vector<std::string> WatchedProcess::OutputLines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
}

std::vector<std::string> WatchedProcess::ErrorLines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

std::vector<std::string> WatchedProcess::Matching(const std::regex& pattern,
                                                  std::size_t from) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> found;
    for (std::size_t i = from; i < output_.size(); ++i) {
        if (std::regex_match(output_[i], pattern)) found.push_back(output_[i]);
    }
    return found;
}

SimProcess::SimProcess(const std::vector<std::string>& options, const std::string& workDir)
    : grantsFile_(workDir + "/grants.txt") {
    std::vector<std::string> arguments{PA_SIM_PATH, "--listen", "127.0.0.1:0", "--record-grants",
                                       grantsFile_};
    arguments.insert(arguments.end(), options.begin(), options.end());
    process_ = std::make_unique<WatchedProcess>(arguments);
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

std::vector<std::string> SimProcess::Grants() const {
    std::ifstream file(grantsFile_);
    std::vector<std::string> grants;
    std::string kind;
    std::string value;
    while (file >> kind >> value) grants.push_back(value);
    return grants;
}

std::optional<int> SimProcess::Quit() {
    Command("quit");
    return process_->WaitForExit(milliseconds(5000));
}

HostProcess::HostProcess(const std::vector<std::string>& options, const std::string& serverAddress,
                         const std::string& workDir, const std::string& moreIni) {
    const std::string root = workDir + "/feproot";
    std::filesystem::create_directories(root + "/cfg");
    std::ofstream(root + "/cfg/Pa4line.ini")
        << "[LoginInfo]\nserver_urls=" << serverAddress << "\nauthName=vkad\nuserNum=5806\n"
        << moreIni;
    std::vector<std::string> arguments{FEPHOST_PATH};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(PA_PLUGIN_PATH);
    process_ = std::make_unique<WatchedProcess>(
        arguments, std::map<std::string, std::optional<std::string>>{{"FEPROOT", root}});
}

void HostProcess::Command(const std::string& line) {
    process_->Write(line + "\n");
}

std::optional<milliseconds> HostProcess::Quit(milliseconds limit) {
    const auto begin = Clock::now();
    process_->Write("quit\n");
    const std::optional<int> status = process_->WaitForExit(limit);
    if (!status || *status != 0) return std::nullopt;
    return std::chrono::duration_cast<milliseconds>(Clock::now() - begin);
}
