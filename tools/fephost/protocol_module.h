#pragma once
// Loading a protocol module the way the front-end host does: by path, resolving the one
// factory it exports.

#include <string>

#include "host/protocol_base.h"

// Loads the module at `path` and returns its CreateProtocol, or null with the reason in
// `error`. The module stays loaded until the process ends: a worker thread that has just
// left its loop may still be returning through the module's code when its object is gone.
CreateProtocolFunction LoadProtocolModule(const std::string& path, std::string& error);
