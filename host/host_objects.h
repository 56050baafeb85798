#pragma once
// The host objects a protocol borrows for one RTU: the RTU description, its command queue
// and the report sink. Abstract, with virtual slots in the host's order; a protocol never
// owns or deletes them, so their destructors are not part of the interface.

#include <cstdint>

#include "host/host_api.h"
#include "host/host_command.h"

class FEPHOST_API CRtuObject {
  public:
    virtual int GetRtuNumber() = 0;    // slot 1
    virtual int Slot2() { return 0; }  // slots 2 to 4: host's own
    virtual int Slot3() { return 0; }
    virtual int Slot4() { return 0; }
    virtual int GetTokenPeriod() = 0;         // slot 5: seconds
    virtual int GetRegistrationPeriod() = 0;  // slot 6: seconds

  protected:
    ~CRtuObject() = default;
};

class FEPHOST_API CCommandQueue {
  public:
    virtual int Slot1(int) { return 0; }                       // slot 1: host's own
    virtual int Count(int rtuNumber) = 0;                      // slot 2
    virtual int Slot3(int) { return 0; }                       // slot 3: host's own
    virtual int Get(int rtuNumber, HostCommand* command) = 0;  // slot 4: non-zero on success
    virtual int Slot5(int) { return 0; }                       // slots 5 to 7: host's own
    virtual int Slot6(int) { return 0; }
    virtual int Slot7(int) { return 0; }
    virtual void Pop(int rtuNumber) = 0;  // slot 8

  protected:
    ~CCommandQueue() = default;
};

// Report kinds understood by the host.
enum : uint16_t { kReportLinkState = 1, kReportCommandAnswer = 2 };

class FEPHOST_API CHostSink {
  public:
    virtual void Slot1() {}  // slots 1 to 4: host's own
    virtual void Slot2() {}
    virtual void Slot3() {}
    virtual void Slot4() {}
    virtual void Report(uint16_t rtuNumber, uint16_t kind, uint8_t value) = 0;  // slot 5

  protected:
    ~CHostSink() = default;
};
