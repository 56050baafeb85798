#pragma once
// Setting up libcurl and the TLS library under it for the process.

// Sets both up, once for the process. The object's constructor calls it on the host's thread,
// so that the per-thread state libcurl and the TLS library keep of the thread that sets them up
// belongs to no worker that ends on its own; each exchange calls it again on its worker, where
// it finds the set-up done. The TLS library is set up first and without its exit handler, so
// that exit() with objects alive never tears it down under an engine thread that is inside a
// handshake; its state stays until the process is gone. A host that set the TLS library up
// before us keeps the exit handler it chose. Never throws.
void InitialiseTransferLibrary();
