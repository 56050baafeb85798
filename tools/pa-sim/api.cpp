/*
 * Turns one request into one reply: first the token check, then the parsing of the body, then the
 * call to the login registry or the mic desk that fits the endpoint. The order decides which
 * refusal a client sees when several things are wrong. Each path leaves the HTTP status at its
 * default and puts the outcome in the body.
 */
#include "tools/pa-sim/api.h"

#include <memory>

#include "tools/pa-sim/envelope.h"

bool ParseRequestBody(const std::string& text, Json::Value& out) {
    Json::CharReaderBuilder builder;
    // strictMode overwrites the settings, so the strictRoot exception has to follow it.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    // The client's empty object is the text null, which strict mode would refuse at the top.
    builder["strictRoot"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
}

ApiReply SimApi::Serve(Endpoint endpoint, const std::string* token, const std::string& body,
                       SimClock::time_point now) {
    ApiReply reply;
    if (InfoOf(endpoint).needsToken) {
        // A null value means that the token passed; anything else is the finished refusal and is
        // sent as it is.
        const Json::Value refusal = logins_.CheckToken(token, now);
        if (!refusal.isNull()) {
            reply.body = WriteCompact(refusal);
            return reply;
        }
    }
    Json::Value request;
    // Must stay in step with the switch: an endpoint whose case uses `request` but is not listed
    // here would get a null value, whatever the client sent.
    const bool readsBody = endpoint == Endpoint::RegAppId || endpoint == Endpoint::GetToken ||
                           endpoint == Endpoint::StartMic || endpoint == Endpoint::StopMic;
    if (readsBody && !ParseRequestBody(body, request)) {
        reply.body = WriteCompact(Refused(kCodeBadRequest, "the body is not JSON"));
        return reply;
    }
    Json::Value answer;
    switch (endpoint) {
        case Endpoint::RegAppId:
            answer = logins_.RegAppId(request);
            break;
        case Endpoint::GetToken:
            answer = logins_.GetToken(request, now);
            break;
        case Endpoint::CallStations:
            answer = Accepted();
            answer["result"] = desk_.CallStations();
            break;
        case Endpoint::Subsystems:
            answer = Accepted();
            answer["result"] = desk_.Subsystems();
            break;
        case Endpoint::Zones:
            answer = Accepted();
            answer["result"] = desk_.Zones();
            break;
        case Endpoint::StartMic:
            answer = desk_.StartMic(request);
            break;
        case Endpoint::StopMic:
            answer = desk_.StopMic(request);
            break;
    }
    reply.body = WriteCompact(answer);
    return reply;
}
