/*
 * Defines both login requests with empty bodies, so calling them changes no flag.
 */
#include "protocol/pa_protocol.h"

void CPaProtocol::RegAppId(std::string, int32_t) {}
void CPaProtocol::GetToken(std::string, int32_t) {}
