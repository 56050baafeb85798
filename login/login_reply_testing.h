#pragma once
// For tests: a login reply read from its text.

#include <atomic>
#include <cstdint>
#include <string>

#include "login/login_reply.h"

// Parses `text` strictly (under the reply-parse budget, whose wait `stop` may end) and reads
// the four members as ReadLoginMembers does. Returns false when the text does not parse.
// Never throws.
bool ReadLoginReply(std::string text, const char* payloadKey, LoginReply& reply,
                    const std::atomic<uint8_t>* stop = nullptr);
