#pragma once
// Look-ups of a host name for the whole module, one at a time per name. An exchange that needs
// the addresses of a name joins the look-up under way for it, or starts one when there is
// none; a look-up that has answered is forgotten at once, so the next exchange asks afresh and
// a server that its name's owner moves is reached at its new address by the next connection.
// Each look-up runs getaddrinfo on a detached thread of its own, which makes no host call, so
// the module holds at most one such thread per name whose look-up is under way, however long
// the system's resolver takes and however many exchanges wait: one that never answers stays
// one thread. The waits end with the waiter's bound or stop flag, never with the look-up's.
//
// The state is allocated once and never destroyed: the process may exit while a look-up hangs.

#include <functional>
#include <string>
#include <vector>

#include "runtime/wake_word.h"

struct NameAnswer {
    enum class Kind {
        kAddresses,  // the name resolved: `addresses` holds at least one
        kNotFound,   // the resolver answered that it has no address for the name (or failed)
        kGivenUp,    // the waiter gave up before the resolver answered
    };
    Kind kind = Kind::kGivenUp;
    std::vector<std::string> addresses;  // numeric, IPv6 without brackets; at most 16, no twice
};

// Waits for the addresses of `host` (a name, not an address literal) for the TCP port `port`
// (digits), sleeping on `changed`. `changed` is rung when the answer comes, and whoever else
// rings it makes the wait look at `givenUp` at once; `givenUp` is also looked at once a second.
// Never throws.
NameAnswer AwaitNameAnswer(const std::string& host, const std::string& port, WakeWord& changed,
                           const std::function<bool()>& givenUp);
