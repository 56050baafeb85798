#pragma once
// The name look-up step of an exchange, between building its transfer and handing it to the
// engine. libcurl never resolves a name itself: its threaded resolver leaves a thread (and its
// descriptors) behind for each transfer taken off while a look-up hangs, and the engine's
// multi handle would keep each answer in its cache for a minute. Instead the module looks the
// name up (http/name_lookup.h) and gives the transfer the addresses with CURLOPT_RESOLVE; the
// URL, the Host line and the TLS checks keep the name. An address literal needs no look-up.

#include <functional>
#include <string>

#include "http/http_connection.h"
#include "http/http_exchange.h"
#include "runtime/wake_word.h"

// For `connection`, built by BuildTransfer and not yet handed over:
// waits for the addresses of the URL's host on `changed` (see AwaitNameAnswer) and hands them
// to the transfer. Returns true when the transfer may go: its addresses are set, or its host is
// an address literal. Returns false when the exchange ends here, with `result` as the exchange
// leaves it: as libcurl gives a name that does not resolve (a connection never made) when the
// resolver found no address, untouched (no reply) when `givenUp` came first or the addresses
// could not be handed over. Never throws.
bool ResolveHostForTransfer(HttpConnection& connection, WakeWord& changed,
                            const std::function<bool()>& givenUp, HttpExchangeResult& result);
