#pragma once
// The host framework's abstract protocol class and the record handed to Init.
// Virtual slots are declared in the order the host calls them by; slots whose meaning
// belongs to the host alone carry placeholder names.

#include "host/host_api.h"

class CHostSink;
class CCommandQueue;
class CRtuObject;

// Host objects for one RTU. Entries 0, 3 and 5 are the ones a protocol uses; the others
// belong to the host and stay null in the stand-in host.
struct ProtocolParams {
    CHostSink* sink = nullptr;          // entry 0: link-state reports and command answers
    void* entry1 = nullptr;             // entry 1: host's own
    void* entry2 = nullptr;             // entry 2: host's own
    CCommandQueue* cmdQueue = nullptr;  // entry 3: per-RTU command queue
    void* entry4 = nullptr;             // entry 4: host's own
    CRtuObject* rtu = nullptr;          // entry 5: the RTU served
};

class FEPHOST_API CProtocolBase {
  public:
    explicit CProtocolBase(int unused);
    virtual ~CProtocolBase();                       // slot 1
    virtual int Slot2() = 0;                        // slot 2
    virtual int Slot3() = 0;                        // slot 3
    virtual int Slot4(int argument);                // slot 4: returns 0
    virtual void Init(ProtocolParams* params) = 0;  // slot 5
    virtual int Slot6();                            // slot 6: returns 0
    virtual void Slot7(int first, int second);      // slot 7: does nothing

    CProtocolBase(const CProtocolBase&) = delete;
    CProtocolBase& operator=(const CProtocolBase&) = delete;
};

// The one symbol a protocol module exports. What holds at the end of an object's life
// (destruction, a second Init, exit with objects alive, unload): docs/architecture.md.
extern "C" using CreateProtocolFunction = CProtocolBase * (*)();
