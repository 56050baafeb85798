#pragma once
// The link seam of the reply benchmarks: this program links every object of the plug-in
// except the real exchange, and HttpRequest hands over a prepared reply instead, so that the
// directory polls run their real code on the reply alone.

#include <string>

// Every later HttpRequest answers with a copy of `*reply` and result 1. `reply` is the
// caller's and must outlive those calls; null makes them answer with nothing (result 0).
void SetSeamReply(const std::string* reply);
