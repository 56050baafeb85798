#pragma once
// What tests, fuzz targets and benchmarks may do to a protocol object that the host never
// does, kept off the object's public face: set one up as Init leaves it but without its
// threads, start one thread body alone on it, and read or set its private state.

#include <mutex>
#include <type_traits>

#include "protocol/pa_protocol.h"

// The object's state that tests read and set, by the names the object uses (through a const
// object, read only). Who writes each field while the threads run: protocol/pa_protocol.h.
template <typename Protocol>  // CPaProtocol or const CPaProtocol
struct ProtocolState {
    template <typename T>
    using Field = std::conditional_t<std::is_const_v<Protocol>, const T, T>&;

    Field<CHostSink*> sink;
    Field<CCommandQueue*> cmdQueue;
    Field<CRtuObject*> rtu;
    Field<std::string> serverUrl;
    Field<std::string> authName;
    Field<int32_t> userNum;
    Field<int32_t> retryBackoffMax;
    Field<TransportSettings> transport;
    Field<int32_t> zoneBitCount;
    Field<int32_t> subsystemBitCount;
    Field<const ServiceClock*> clock;
    Field<std::vector<CallStationInfo>> callStations;
    Field<std::vector<SubsystemInfo>> subsystems;
    Field<std::vector<ZoneInfo>> zones;
    Field<std::string> requestHeaders;
    Field<std::atomic<int32_t>> lastRegTime;
    Field<std::atomic<int32_t>> lastTokenTime;
    Field<std::atomic<int32_t>> lastPollTime;
    Field<std::atomic<uint8_t>> startResult;
    Field<std::atomic<uint8_t>> stopResult;
    Field<std::atomic<uint8_t>> rxflag;
    Field<std::atomic<uint8_t>> txflag;
    Field<std::atomic<uint8_t>> needRegister;
    Field<std::atomic<uint8_t>> needToken;
    Field<std::atomic<uint8_t>> idle;
    Field<std::atomic<uint8_t>> configPending;
    Field<std::string> regAppId;
    Field<std::string> token;
    Field<std::map<uint8_t, int32_t>> callStationIndex;
    Field<std::map<uint32_t, int32_t>> subsystemIndex;
    std::mutex& stateMutex;  // mutable: locked through a const object too
};

struct ProtocolTesting {
    // The object's private state, field by field.
    template <typename Protocol>
    static ProtocolState<Protocol> State(Protocol& protocol) {
        return {protocol.sink,
                protocol.cmdQueue,
                protocol.rtu,
                protocol.serverUrl,
                protocol.authName,
                protocol.userNum,
                protocol.retryBackoffMax,
                protocol.transport,
                protocol.zoneBitCount,
                protocol.subsystemBitCount,
                protocol.clock,
                protocol.callStations,
                protocol.subsystems,
                protocol.zones,
                protocol.requestHeaders,
                protocol.lastRegTime,
                protocol.lastTokenTime,
                protocol.lastPollTime,
                protocol.startResult,
                protocol.stopResult,
                protocol.rxflag,
                protocol.txflag,
                protocol.needRegister,
                protocol.needToken,
                protocol.idle,
                protocol.configPending,
                protocol.regAppId,
                protocol.token,
                protocol.callStationIndex,
                protocol.subsystemIndex,
                protocol.stateMutex};
    }

    // Init's work before it reads the configuration (the host objects, the module-wide
    // periods, the flags and times), with both stop flags at 0 as while the threads run. The
    // configuration fields (serverUrl, authName, userNum) are left to the caller.
    static void SetUpWithoutThreads(CPaProtocol& protocol, const ProtocolParams& params) {
        protocol.TakeHostObjects(params);
        protocol.rxflag = 0;
        protocol.txflag = 0;
    }

    // Starts one thread body (CPaProtocol::RxProcess or TxProcess) as Init does.
    static void StartLoop(CPaProtocol& protocol, void* (*entry)(void*)) {
        protocol.StartLoop(entry);
    }
};
