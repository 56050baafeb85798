#pragma once
// Floor (c): the requests, bytes and schedule of the lean floor, but with the host's thread
// model. Every RTU has a thread of its own, which builds each request's
// easy handle, hands it to the one thread that drives the libcurl multi handle and sleeps
// until that thread says the transfer is done; it takes the result itself, then starts its
// next request, and after the poll's third sleeps until its next cycle. So each exchange
// costs the wake-up of the RTU's thread, the least the host's threads cost. Over fresh
// connections every request opens its own; over kept ones the driver keeps at most a given
// number, as the plug-in's engine does: that many transfers under way at once, the others
// waiting in line for one to end, and the multi handle's cache holding as many.

#include <functional>
#include <string>

#include "bench/floor_window.h"
#include "bench/lean_floor.h"

// Runs the floor for `rtus` RTUs (a thread each) against the server at `baseUrl`
// ("http://127.0.0.1:PORT") with `token`, lets it run one cycle, then measures over `seconds`
// (whole cycles). With kept `connections`, at most `maxConnections` of them. With `parse`, each
// RTU thread parses its replies as strict JSON. `otherCpu` (the server's CPU seconds so far) is
// read at both ends of the window.
LeanFloorFigures MeasureThreadedFloor(long rtus, long seconds, const std::string& baseUrl,
                                      const std::string& token, LeanConnections connections,
                                      long maxConnections, bool parse,
                                      const std::function<double()>& otherCpu);
