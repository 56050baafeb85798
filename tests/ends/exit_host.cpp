// A host that ends the process with protocol objects alive: it makes objects in several
// states (logging in against a port that refuses, silent exchanges, polling a working server,
// a microphone command under way), waits a little and then calls exit(0) or returns from main
// without destroying any of them. Run many times by ctest: every run must end with status 0,
// and under the sanitizers without a report.
//
//   ends_exit_host exit|return WAIT_MS

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "host/host_command.h"
#include "host/host_log.h"
#include "host/protocol_base.h"
#include "host-stand-in/stand_in_objects.h"
#include "tests/ends/ini_root.h"
#include "tests/ends/silent_listener.h"
#include "tests/mic/mic_gate.h"
#include "tests/support/http_test_server.h"
#include "tests/support/refusing_address.h"

namespace {

// Everything here is left alive at exit on purpose, as the host would leave it.
struct Host {
    StandInSink sink{[](uint16_t, uint16_t, uint8_t) {}};
    StandInCommandQueue queue;
};

void Make(CreateProtocolFunction create, Host& host, const std::string& server, int first,
          int count, bool withCommand) {
    IniRoot root(server);
    for (int number = first; number < first + count; ++number) {
        if (withCommand) host.queue.Push(number, host_command::MakeStartMicCommand(1, 0x1, 0x1));
        auto* rtu = new StandInRtu(number, 0, 0);
        ProtocolParams params;
        params.sink = &host.sink;
        params.cmdQueue = &host.queue;
        params.rtu = rtu;
        CProtocolBase* protocol = create();
        if (protocol != nullptr) protocol->Init(&params);
    }
}

// Forks a child that serves a working PA server (the start-mic held unanswered) until this
// process ends, and returns its address. Call before any thread exists.
std::string StartWorkingServer() {
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return std::string();
    const pid_t child = fork();
    if (child < 0) return std::string();
    if (child == 0) {
        close(toChild[1]);
        close(fromChild[0]);
        Gate gate;
        HttpTestServer server;
        server.Reply("POST", "/auth/regappid", 200, R"({"success":true,"regappid":"app-1"})");
        server.Reply("POST", "/auth/gettoken", 200, R"({"success":true,"token":"tok-1"})");
        server.Reply("GET", "/manual/api/pa/call_stations", 200, R"({"success":true,"result":[]})");
        server.Reply("GET", "/manual/api/pa/subsystems", 200, R"({"success":true,"result":[]})");
        server.Reply("GET", "/manual/api/pa/zones", 200, R"({"success":true,"result":[]})");
        server.Handle("POST", "/manual/api/pa/start_mic",
                      [&gate](const httplib::Request&, httplib::Response& response) {
                          gate.Wait(std::chrono::milliseconds(60000));
                          response.set_content(R"({"success":true})", "application/json");
                      });
        const std::string address = server.BaseAddress() + "\n";
        if (write(fromChild[1], address.data(), address.size()) < 0) _exit(1);
        char byte = 0;
        while (read(toChild[0], &byte, 1) > 0) {
        }
        _exit(0);  // this process's end closed the pipe: no clean-up of a server mid-request
    }
    close(toChild[0]);  // toChild[1] stays open until this process ends
    close(fromChild[1]);
    std::string address;
    char byte = 0;
    while (read(fromChild[0], &byte, 1) == 1 && byte != '\n') address += byte;
    close(fromChild[0]);
    return address;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s exit|return WAIT_MS\n", argv[0]);
        return 2;
    }
    const bool viaExit = std::strcmp(argv[1], "exit") == 0;
    const int waitMs = std::atoi(argv[2]);

    void* module = dlopen(PA_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    const auto create = reinterpret_cast<CreateProtocolFunction>(dlsym(module, "CreateProtocol"));
    SetHostLogHandler([](int, unsigned, const std::string&) {});

    // The working server runs in a child process: at this process's exit it must not be torn
    // down under its own threads, which would be the test's fault, not the plug-in's.
    const std::string working = StartWorkingServer();
    if (working.empty()) return 2;
    auto* host = new Host;
    auto* refusing = new RefusingAddress;
    auto* silent = new SilentListener;

    Make(create, *host, refusing->BaseAddress(), 1, 150, false);
    Make(create, *host, silent->BaseAddress(), 200, 20, false);
    Make(create, *host, working, 300, 10, false);
    Make(create, *host, working, 400, 10, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    if (viaExit) std::exit(0);
    return 0;
}
