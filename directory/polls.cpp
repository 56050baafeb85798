/*
 * Gives the three directory polls empty bodies: calling one makes no exchange and changes no list.
 */
#include "protocol/pa_protocol.h"

void CPaProtocol::QueryCallStations() {}
void CPaProtocol::QuerySubsystems() {}
void CPaProtocol::QueryZones() {}
