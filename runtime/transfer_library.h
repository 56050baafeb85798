#pragma once
// Setting up libcurl and the TLS library under it for the process.

// Sets both up, once. Call it from a host thread (the object's constructor and Init): libcurl
// and the TLS library keep per-thread state of the thread that sets them up, which must not
// be a worker that ends on its own. The TLS library is set up first and without its exit
// handler, so that exit() with objects alive never tears it down under an engine thread that
// is inside a handshake; its state stays until the process is gone. A host that set the TLS
// library up before us keeps the exit handler it chose. Never throws.
void InitialiseTransferLibrary();
