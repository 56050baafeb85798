#pragma once
// Whether the module's exchanges keep their connections to a server, and how many they
// may hold at once (to each server: every engine bounds its own). One setting for the
// module: every Init sets it from the ini file, so the object initialised last decides for
// all, like the refresh periods. Off until then: one new connection per exchange.

// Sets the module's choice; `maxConnections` is at least 1. Thread-safe; never throws.
void SetConnectionReuse(bool keepAlive, long maxConnections);

bool KeepsConnections();
long MostConnections();
