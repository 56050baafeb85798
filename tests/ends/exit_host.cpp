// A host that ends the process with protocol objects alive: it makes objects in several
// states (logging in against a port that refuses, silent exchanges, polling a working server,
// a microphone command under way; over TLS also handshakes with a server whose certificate
// has expired, which the objects retry at once), waits a little and then calls exit(0) or
// returns from main without destroying any of them. With "init-race" a host thread keeps
// calling Init, on new objects and again on the ones it made, until the process is gone, so
// that exit() comes while an Init reads the settings and sets up TLS. The servers are those of
// ends_exit_servers, in a process of their own. Run many times by ctest:
// every run must end with status 0, and under the sanitizers without a report.
//
//   ends_exit_host exit|return WAIT_MS [plain|tls] [init-race]

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host-stand-in/stand_in_objects.h"
#include "host/host_command.h"
#include "host/host_log.h"
#include "host/protocol_base.h"
#include "tests/ends/ini_root.h"
#include "tests/ends/silent_listener.h"
#include "tests/support/refusing_address.h"

namespace {

constexpr size_t kRacingObjects = 40;

// Everything here is left alive at exit on purpose, as the host would leave it.
struct Host {
    StandInSink sink{[](uint16_t, uint16_t, uint8_t) {}};
    StandInCommandQueue queue;
};

CProtocolBase* MakeOne(CreateProtocolFunction create, Host& host, int number) {
    auto* rtu = new StandInRtu(number, 0, 0);
    ProtocolParams params;
    params.sink = &host.sink;
    params.cmdQueue = &host.queue;
    params.rtu = rtu;
    CProtocolBase* protocol = create();
    if (protocol != nullptr) protocol->Init(&params);
    return protocol;
}

void Make(CreateProtocolFunction create, Host& host, const std::string& server,
          const std::string& transport, int first, int count, bool withCommand) {
    IniRoot root(server, transport);
    for (int number = first; number < first + count; ++number) {
        if (withCommand) host.queue.Push(number, host_command::MakeStartMicCommand(1, 0x1, 0x1));
        MakeOne(create, host, number);
    }
}

// Init without end, on new objects first and then again on the same ones, from a host thread
// of its own, against the ini file that FEPROOT names. Runs until the process ends.
void KeepCallingInit(CreateProtocolFunction create, Host& host) {
    std::vector<CProtocolBase*> made;
    std::vector<StandInRtu*> rtus;
    for (size_t round = 0;; ++round) {
        if (made.size() < kRacingObjects) {
            const int number = 600 + static_cast<int>(made.size());
            rtus.push_back(new StandInRtu(number, 0, 0));
            made.push_back(create());
        }
        CProtocolBase* protocol = made[round % made.size()];
        if (protocol == nullptr) continue;
        ProtocolParams params;
        params.sink = &host.sink;
        params.cmdQueue = &host.queue;
        params.rtu = rtus[round % rtus.size()];
        protocol->Init(&params);
    }
}

struct Servers {
    std::string working;
    std::string second;  // TLS: its certificate has expired; plain: the working one again
    std::string certificateDirectory;
};

// Starts the servers' program, which serves until this process ends, and returns what it
// says. Call before any thread exists.
Servers StartServers(bool tls) {
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return {};
    const pid_t child = fork();
    if (child < 0) return {};
    if (child == 0) {
        dup2(toChild[0], STDIN_FILENO);
        dup2(fromChild[1], STDOUT_FILENO);
        for (int end : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(end);
        execl(PA_EXIT_SERVERS_PATH, PA_EXIT_SERVERS_PATH, tls ? "tls" : "plain",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(toChild[0]);  // toChild[1] stays open until this process ends
    close(fromChild[1]);
    Servers servers;
    std::string* lines[] = {&servers.working, &servers.second, &servers.certificateDirectory};
    size_t filling = 0;
    char byte = 0;
    while (filling < 3 && read(fromChild[0], &byte, 1) == 1) {
        if (byte == '\n') {
            ++filling;
        } else {
            *lines[filling] += byte;
        }
    }
    close(fromChild[0]);
    return servers;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: %s exit|return WAIT_MS [plain|tls] [init-race]\n", argv[0]);
        return 2;
    }
    const bool viaExit = std::strcmp(argv[1], "exit") == 0;
    const int waitMs = std::atoi(argv[2]);
    const bool tls = argc >= 4 && std::strcmp(argv[3], "tls") == 0;
    const bool initRace = argc >= 5 && std::strcmp(argv[4], "init-race") == 0;

    // The servers run in a program of their own: at this process's exit they must not be torn
    // down under their own threads, which would be the test's fault, not the plug-in's.
    const Servers servers = StartServers(tls);
    if (servers.working.empty() || (tls && servers.certificateDirectory.empty())) return 2;
    const std::string transport =
        tls ? "[Transport]\nscheme = https\nca_file = " + servers.certificateDirectory + "/ca.pem\n"
            : "";

    void* module = dlopen(PA_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    const auto create = reinterpret_cast<CreateProtocolFunction>(dlsym(module, "CreateProtocol"));
    SetHostLogHandler([](int, unsigned, const std::string&) {});

    auto* host = new Host;
    auto* refusing = new RefusingAddress;
    auto* silent = new SilentListener;

    Make(create, *host, refusing->BaseAddress(), transport, 1, 150, false);
    Make(create, *host, silent->BaseAddress(), transport, 200, 20, false);
    Make(create, *host, servers.working, transport, 300, 10, false);
    Make(create, *host, servers.working, transport, 400, 10, true);
    if (tls) Make(create, *host, servers.second, transport, 500, 20, false);
    if (initRace) {
        new IniRoot(servers.working, transport);  // read by every Init until the end
        std::thread(KeepCallingInit, create, std::ref(*host)).detach();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    if (viaExit) std::exit(0);
    return 0;
}
