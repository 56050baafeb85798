#pragma once
// A bound on what one turn of a TLS connection reads, so that a peer who sends without end
// cannot keep its engine's thread in one call of the TLS library (docs/architecture.md,
// bounds).

#include <openssl/ssl.h>

// Every connection of `context` reads at most 64 KiB from the socket per call into the TLS
// library, from its handshake on; then the call returns as if nothing more had come, and the
// engine serves its other transfers before it reads on. Without the bound, the handshake skips
// hello requests, and a reply's read skips records that carry no data, for as long as they
// come. Never throws.
void BoundTlsReadsPerTurn(SSL_CTX* context);
