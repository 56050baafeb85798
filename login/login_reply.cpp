/*
 * Both ways in, raw text or a parsed tree, fill the reply through the same member reads.
 */
#include "login/login_reply.h"

#include "login/login_reply_testing.h"
#include "pa/reply_envelope.h"

bool ReadLoginReply(std::string text, const char* payloadKey, LoginReply& reply,
                    const std::atomic<uint8_t>* stop) {
    const ParsedReply parsed(std::move(text), stop);
    // Leaves `reply` as the caller passed it.
    if (!parsed.Parsed()) return false;
    ReadLoginMembers(parsed.Root(), payloadKey, reply);
    return true;
}

void ReadLoginMembers(const Json::Value& root, const char* payloadKey, LoginReply& reply) {
    // Overwrites all four fields, so nothing of an earlier reply remains.
    reply.success = EnvelopeSuccess(root);
    reply.code = EnvelopeInt(root, "code");
    reply.message = EnvelopeText(root, "message");
    reply.payload = EnvelopeText(root, payloadKey);
}
