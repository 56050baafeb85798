#pragma once
// What tests, fuzz targets and benchmarks may do to a protocol object that the host never
// does, kept off the object's public face: set one up as Init leaves it but without its
// threads, and start one thread body alone on it.

#include "protocol/pa_protocol.h"

struct ProtocolTesting {
    // Init's work before it reads the configuration (the host objects, the module-wide
    // periods, the flags and times), with both stop flags at 0 as while the threads run. The
    // configuration fields (serverUrl, authName, userNum) are left to the caller.
    static void SetUpWithoutThreads(CPaProtocol& protocol, const ProtocolParams& params) {
        protocol.TakeHostObjects(params);
        protocol.rxflag = 0;
        protocol.txflag = 0;
    }

    // Starts one thread body (CPaProtocol::RxProcess or TxProcess) as Init does.
    static void StartLoop(CPaProtocol& protocol, void* (*entry)(void*)) {
        protocol.StartLoop(entry);
    }
};
