/*
 * Gives a derived protocol neutral defaults, so it must override only the pure slots.
 */
#include "host/protocol_base.h"

CProtocolBase::CProtocolBase(int /*unused*/) {}
CProtocolBase::~CProtocolBase() = default;
int CProtocolBase::Slot4(int /*argument*/) {
    return 0;
}
int CProtocolBase::Slot6() {
    return 0;
}
void CProtocolBase::Slot7(int /*first*/, int /*second*/) {}
