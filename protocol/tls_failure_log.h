#pragma once
// The TLS failures of one object's exchanges, each reason logged once while they last: the
// service loop tries again every 100 ms turn, and a server may answer one way and then another
// (an alert, or a connection closed before the request). An exchange without a TLS failure
// ends the spell, so the next failure is logged again.

#include <string>

class CPaProtocol;

// After an exchange, with the TLS failure's reason that HttpRequest gave (empty: none): the
// reason to log with LogTlsFailure, once the caller has done what must come first, when this
// spell has not logged it yet; empty otherwise, and always for an object on plain HTTP. No
// host call.
std::string NoteTlsFailure(CPaProtocol& protocol, const std::string& reason);

// The line for a reason NoteTlsFailure gave. A host call.
void LogTlsFailure(CPaProtocol& protocol, const std::string& failure);
