// A host that loads the plug-in, makes objects, destroys them while their exchanges are under
// way and closes the module, over and over. Once the last object's destructor has returned the
// host may close the module; no thread may then run code that is gone.
//
//   ends_unload_test ROUNDS

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host-stand-in/stand_in_objects.h"
#include "host/host_command.h"
#include "host/host_log.h"
#include "host/protocol_base.h"
#include "tests/ends/ini_root.h"
#include "tests/ends/silent_listener.h"

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 500;
    SetHostLogHandler([](int, unsigned, const std::string&) {});
    SilentListener silent;
    IniRoot root(silent.BaseAddress());
    StandInSink sink([](uint16_t, uint16_t, uint8_t) {});
    StandInCommandQueue queue;
    std::vector<StandInRtu> rtus{{1, 0, 0}, {2, 0, 0}};

    for (int round = 0; round < rounds; ++round) {
        void* module = dlopen(PA_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            std::fprintf(stderr, "round %d: %s\n", round, dlerror());
            return 1;
        }
        const auto create =
            reinterpret_cast<CreateProtocolFunction>(dlsym(module, "CreateProtocol"));
        std::vector<CProtocolBase*> protocols;
        for (StandInRtu& rtu : rtus) {
            // One object with a command under way, one with its service loop only.
            if (rtu.GetRtuNumber() == 1)
                queue.Push(1, host_command::MakeStartMicCommand(1, 0x1, 0x1));
            ProtocolParams params;
            params.sink = &sink;
            params.cmdQueue = &queue;
            params.rtu = &rtu;
            protocols.push_back(create());
            protocols.back()->Init(&params);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 7 * 3));
        for (CProtocolBase* protocol : protocols) delete protocol;
        if (dlclose(module) != 0) {
            std::fprintf(stderr, "round %d: %s\n", round, dlerror());
            return 1;
        }
        while (queue.Count(1) > 0) queue.Pop(1);
    }
    std::printf("%d rounds\n", rounds);
    return 0;
}
