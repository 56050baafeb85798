#pragma once
// The link report that follows an exchange with the PA server, and the new login that an
// exchange without a reply asks for.

class CPaProtocol;

// Without a reply (`result`, HttpRequest's, is not a reply) sets `needRegister` and
// `needToken`, so that the next service cycle logs in again. Returns whether a reply arrived.
// Makes no host call.
bool NoteExchangeOutcome(CPaProtocol& protocol, int result);

// Sets `serverReached`: a directory poll or a microphone request got a reply, which ends the
// pacing of failed logins. For ServerCall's `onAnswered`.
void MarkServerReached(CPaProtocol& protocol);

// Reports the link to the host as kind 1 for the low 16 bits of `rtuNumber`: value 1 when
// `result` is a reply, 0 otherwise.
void ReportLinkState(CPaProtocol& protocol, int rtuNumber, int result);

// Both, the flags first: whoever looks at them once the host has heard sees them. Returns
// whether a reply arrived. Whether an exchange cut short by a stop flag is reported at all is
// the caller's business.
bool ReportExchangeOutcome(CPaProtocol& protocol, int rtuNumber, int result);
