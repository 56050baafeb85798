#include <new>

#include "protocol/pa_protocol.h"

// The module's one export. The object is allocated and, through its virtual destructor,
// freed by this module's own allocator.
//
// What a host may do at the end of an object, of the process and of the module, and what the
// module promises it then: docs/architecture.md, "The end of an object's life".
extern "C" __attribute__((visibility("default"))) CProtocolBase* CreateProtocol() {
    return new (std::nothrow) CPaProtocol();
}
