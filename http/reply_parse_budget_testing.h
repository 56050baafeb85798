#pragma once
// What tests look at in the reply parse budget, kept off its public face.

#include <cstddef>

// The bytes of the budget held at this moment.
size_t ReplyParseBytesInUse();
