#include "login/login_reply.h"

#include "http/reply_envelope.h"

bool ReadLoginReply(const std::string& text, const char* payloadKey, LoginReply& reply) {
    Json::Value root;
    if (!ParseReply(text, root)) return false;
    reply.success = EnvelopeSuccess(root);
    reply.code = EnvelopeInt(root, "code");
    reply.message = EnvelopeString(root, "message");
    reply.payload = EnvelopeString(root, payloadKey);
    return true;
}
