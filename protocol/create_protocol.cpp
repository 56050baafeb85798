#include <new>

#include "protocol/pa_protocol.h"

// The module's one export. The object is allocated and, through its virtual destructor,
// freed by this module's own allocator.
extern "C" __attribute__((visibility("default"))) CProtocolBase* CreateProtocol() {
    return new (std::nothrow) CPaProtocol();
}
