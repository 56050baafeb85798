#include <new>

#include "protocol/pa_protocol.h"

// The module's one export. The object is allocated and, through its virtual destructor,
// freed by this module's own allocator.
//
// What a host may do at the end: destroy an object at any time, also while holding a lock
// that its sink, queue or log takes (the destructor makes no host call and waits at most
// 0.5 s for a thread inside one); end the process with objects alive; close the module (dlclose) at
// any time when no call into it is under way. What the module guarantees: once the last object's
// destructor has returned, no thread of the module touches an object or a host object, and
// the transfer thread has ended (or ends without touching anything); the module is linked
// never to be unmapped, so a thread still on its way out, or a name look-up left to finish
// inside libcurl, never runs code that is gone.
extern "C" __attribute__((visibility("default"))) CProtocolBase* CreateProtocol() {
    return new (std::nothrow) CPaProtocol();
}
