#pragma once
// Control commands of the simulator, the same from the control paths ("/sim/fault/zones/
// refuse") and from standard input ("fault zones refuse"). Going down, up and quitting are
// the controller's business; the rest happens here.

#include <json/json.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/pa-sim/fault.h"
#include "tools/pa-sim/login_registry.h"
#include "tools/pa-sim/mic_desk.h"
#include "tools/pa-sim/sim_server.h"

struct ControlOutcome {
    bool ok = true;
    std::string message;  // one line, for the reply and the log
    Json::Value state;    // the "state" command only
};

// What the controller does for "down", "up" and "quit"; each returns its message.
struct ListenerControl {
    std::function<std::string(std::optional<double> seconds)> down;
    std::function<std::string()> up;
    std::function<std::string()> quit;
};

class SimControl {
  public:
    SimControl(FaultTable& faults, LoginRegistry& logins, MicDesk& desk, ListenerControl listener);

    ControlOutcome Run(const std::vector<std::string>& words);
    // A control path request: "state" and "help" by GET, every other command by POST.
    ControlReply RunHttp(const std::string& method, const std::vector<std::string>& words);
    Json::Value State() const;
    // The state shows these counts, and "reset" starts them afresh. None by default.
    void ShowConnections(ConnectionTally* connections) { connections_ = connections; }

  private:
    ControlOutcome SetFault(const std::vector<std::string>& words);

    FaultTable& faults_;
    LoginRegistry& logins_;
    MicDesk& desk_;
    ListenerControl listener_;
    ConnectionTally* connections_ = nullptr;
};

// Splits a line of standard input into words at blanks.
std::vector<std::string> SplitWords(const std::string& line);
