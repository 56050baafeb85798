#pragma once
// A spell of exchanges without a reply from the PA server ("link to the PA server down:
// CAUSE", "link to the PA server up again after N exchanges ..."), said twice: when it begins, with
// the transport's cause, and when the server answers again, with how many exchanges failed
// meanwhile. The lines that the exchanges log each time (a refusal of registration with an
// empty message and code 0, a link report of 0) name no cause, and a log that repeats them
// every 100 ms buries the one line that does.

#include <chrono>
#include <cstdint>
#include <string>

class CPaProtocol;

// The state of one object's spell; its fields are under the object's stateMutex.
struct LinkOutage {
    bool down = false;
    long failures = 0;  // exchanges without a reply since the spell began, the first included
    std::chrono::steady_clock::time_point since;
    std::string lastCause;
};

// The transport's words for an exchange that got no reply: `result` is HttpRequest's,
// `replyText` the connect-failure text it left, `tlsReason` libcurl's words for a TLS link
// that could not be set up (empty otherwise), `serverUrl` the URL's base. Such as "connection
// refused (error 111)", "no reply within the 8-second bound, or the transfer broke off", "the name
// pa.example could not be resolved", "TLS: SSL certificate problem: ...".
std::string TransportCause(int result, const std::string& replyText, const std::string& tlsReason,
                           const std::string& serverUrl);

// Notes the outcome of one exchange that was not cut short, and returns the level-4 line to
// log for it (without the RTU prefix, which the caller adds), or "" when there is none: the
// first failure of a spell, and the first reply after one. No host call.
std::string NoteLinkOutcome(CPaProtocol& protocol, int result, const std::string& replyText,
                            const std::string& tlsReason);

// Logs `line` from NoteLinkOutcome at level 4 when it is not empty. A host call.
void LogLinkOutcome(CPaProtocol& protocol, const std::string& line);
