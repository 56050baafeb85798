#pragma once
// A bound on what one turn of a TLS connection reads, so that a peer who sends without end
// cannot keep its engine's thread in one call of the TLS library (docs/architecture.md,
// bounds).

#include <openssl/ssl.h>

// Bytes one call into the TLS library may read from the socket; then the call returns as if
// nothing more had come, and the engine serves its other transfers before it reads on.
constexpr int kTlsReadBudgetBytes = 64 * 1024;

// Every connection of `context` reads at most kTlsReadBudgetBytes per call from its handshake
// on: the handshake's skipping of hello requests, and a reply's reading of records that carry
// no data, otherwise read on for as long as records come. Never throws.
void BoundTlsReadsPerTurn(SSL_CTX* context);
