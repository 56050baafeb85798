#pragma once
// The reply benchmarks' stand-in for HttpRequest: the protocol object's exchanges hand over a
// prepared reply instead of going to the network (pa/http_request_testing.h), so that
// the directory polls run their real code on the reply alone.

#include <string>

// Every later exchange answers with a copy of `*reply` and result 1. `reply` is the caller's
// and must outlive those calls; null makes them answer with nothing (result 0).
void SetSeamReply(const std::string* reply);
