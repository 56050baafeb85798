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

// The one symbol a protocol module exports.
//
// Ending a protocol object's life, as this framework's hosts may rely on it:
// - The destructor and a second Init make no host call while they stop the object's threads,
//   and no thread of the object makes one (sink, queue, log, RTU object) after they have begun.
//   They wait at most 0.5 s for a thread that is inside a host call at that moment; one still
//   inside then leaves without touching the object once the host lets it go. So a host may
//   destroy an object while holding a lock that its own sink, queue or log takes.
// - A thread counts as running from the moment it reports so itself; what CreateWorkerThread
//   returns is not relied on.
// - Once the last object's destructor has returned, the module may be closed (dlclose); it is
//   built never to be unmapped, so threads still on their way out are safe. The process may
//   also end with objects alive.
extern "C" using CreateProtocolFunction = CProtocolBase * (*)();
