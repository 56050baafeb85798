#pragma once
// An end-to-end session: pa-sim on 127.0.0.1 with a port of the kernel's choosing, a site
// file that names it, and fephost with the plug-in, as child processes whose every line is
// kept for the checks; at the end, no application id or token that the simulator granted may
// stand in clear in any line either program wrote.

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_site.h"

// fephost with `options` (the plug-in among them, or not, as the test wants), its FEPROOT
// at `root`.
std::unique_ptr<ChildProcess> StartFephost(const std::string& root,
                                           const std::vector<std::string>& options);

// pa-sim with its times left out of its lines, recording its grants to a file so that a
// test can look for them in every line.
class SimProcess {
  public:
    // `options` go after the ones that choose the address, the grants file and the times.
    // Throws when the simulator does not say where it listens.
    SimProcess(const std::vector<std::string>& options, const std::string& workDir);

    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    ChildProcess& process() const { return *process_; }
    // A control command on standard input, such as "revoke" or "fault zones silent".
    void Command(const std::string& line);
    // Every application id and token granted so far.
    std::vector<std::string> Grants() const;
    // Ends the simulator (by "quit"); how it ended.
    std::optional<ChildEnd> Quit();

  private:
    std::string grantsFile_;
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
};

// fephost with `options` and the plug-in, its FEPROOT a directory in `workDir` whose site
// file logs in to `serverAddress` and goes on with `moreIni` (such as a section "Transport").
class HostProcess {
  public:
    HostProcess(const std::vector<std::string>& options, const std::string& serverAddress,
                const std::string& workDir, const std::string& moreIni = "");

    ChildProcess& process() const { return *process_; }
    void Command(const std::string& line);
    // Sends "quit" and waits for the end; how long it took, or nullopt when the host did not
    // exit with status 0 within `limit`.
    std::optional<std::chrono::milliseconds> Quit(std::chrono::milliseconds limit);

  private:
    std::unique_ptr<ChildProcess> process_;
};

// A pattern for a whole line that holds `text` literally.
std::regex LineWith(const std::string& text);
// A pattern for a whole line that is exactly `text`.
std::regex LineIs(const std::string& text);

// That no grant of `sim`, and no private key, stands in any line, on either stream, of the
// simulator or of `others`.
void ExpectNoSecretInClear(const SimProcess& sim,
                           std::initializer_list<const ChildProcess*> others = {});

// The fixture of a session: a work directory of its own, the two programs started by the
// test, and at the end the host quit (it must end), the simulator quit, and every line of
// both looked through for secrets.
class SessionTest : public testing::Test {
  protected:
    // `soon` is how long HostLine and SimLine wait unless told otherwise.
    explicit SessionTest(std::chrono::milliseconds soon = std::chrono::milliseconds(5000))
        : soon_(soon) {}
    void TearDown() override;

    // pa-sim with `options`.
    void StartSim(const std::vector<std::string>& options = {});
    // fephost with `options` and the plug-in, for the simulator.
    void StartHost(const std::vector<std::string>& options = {}, const std::string& moreIni = "");

    // Waits for a line matching `pattern` at or after `cursor`, and moves the cursor past it.
    bool HostLine(const std::regex& pattern, std::size_t& cursor) {
        return HostLine(pattern, cursor, soon_);
    }
    bool HostLine(const std::regex& pattern, std::size_t& cursor, std::chrono::milliseconds limit);
    bool SimLine(const std::regex& pattern, std::size_t& cursor) {
        return SimLine(pattern, cursor, soon_);
    }
    bool SimLine(const std::regex& pattern, std::size_t& cursor, std::chrono::milliseconds limit);

    // The last lines of both programs, for a failure message.
    std::string Transcript() const;
    // How the simulator names itself in a request's Host header, as it logs it.
    std::string SimHost() const { return "[Host: " + sim_->Address() + "]"; }
    std::string WorkDir() const { return workDir_.path(); }

  private:
    const std::chrono::milliseconds soon_;
    TemporaryDirectory workDir_;  // first made, last gone

  protected:
    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<HostProcess> host_;
};
