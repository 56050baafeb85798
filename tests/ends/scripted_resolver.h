#pragma once
// A name resolver of the test program's own. The program that links scripted_resolver.cpp
// defines getaddrinfo itself, so every look-up in the process (libcurl's, the module's) comes
// here, and no name that a test uses ever reaches a real resolver:
//   never.invalid      never answers
//   slow.invalid       answers "no such name" after 30 s
//   pa-server.invalid  answers "no such name" after 20 s
//   moving.invalid     the n-th look-up answers 127.0.0.1 for an even n, 127.0.0.2 for an odd
//   pa.example         answers 127.0.0.1 (a name that other-name.pem holds)
//   other *.invalid    answers "no such name" at once
// Any other name goes to the system's resolver (no test here uses one).

#include <string>

// Look-ups of `name` begun since the program started.
int LookUpsBegun(const std::string& name);
// Look-ups of `name` that have returned.
int LookUpsEnded(const std::string& name);
