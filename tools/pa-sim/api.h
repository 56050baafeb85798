#pragma once
// The PA server's answers to the seven paths, without the transport: what the simulator
// sends when no fault is injected.

#include <string>

#include "tools/pa-sim/endpoints.h"
#include "tools/pa-sim/login_registry.h"
#include "tools/pa-sim/mic_desk.h"

struct ApiReply {
    int status = 200;  // HTTP status; refusals travel in the envelope with status 200
    std::string body;  // one line of JSON
};

class SimApi {
  public:
    SimApi(LoginRegistry& logins, MicDesk& desk) : logins_(logins), desk_(desk) {}

    // `token`: the "AccessTokenThird" header value, null when the line is missing.
    ApiReply Serve(Endpoint endpoint, const std::string* token, const std::string& body,
                   SimClock::time_point now);

  private:
    LoginRegistry& logins_;
    MicDesk& desk_;
};

// Strict JSON (no comments, nothing after the value); false when `text` is not JSON.
bool ParseRequestBody(const std::string& text, Json::Value& out);
