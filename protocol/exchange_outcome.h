#pragma once
// The link report that follows an exchange with the PA server, and the new login that an
// exchange without a reply asks for.

class CPaProtocol;

// Reports the link to the host as kind 1 (value 1 when `result`, HttpRequest's, is a reply,
// 0 otherwise) for the low 16 bits of `rtuNumber`; without a reply it then sets
// `needRegister` and `needToken`, so that the next service cycle logs in again. Returns
// whether a reply arrived. Whether an exchange cut short by a stop flag is reported at all
// is the caller's business.
bool ReportExchangeOutcome(CPaProtocol& protocol, int rtuNumber, int result);
