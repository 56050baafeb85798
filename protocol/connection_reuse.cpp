#include "protocol/connection_reuse.h"

namespace {

bool IsWholeNumber(const std::string& text) {
    return !text.empty() && text.size() <= 9 &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

ConnectionReuse ParseConnectionReuse(const std::string& keepAlive,
                                     const std::string& maxConnections,
                                     std::vector<std::string>& problems) {
    ConnectionReuse reuse;
    if (keepAlive == "1") {
        reuse.keepAlive = true;
    } else if (!keepAlive.empty() && keepAlive != "0") {
        problems.push_back("Transport keep_alive \"" + keepAlive +
                           "\" is neither 0 nor 1, 0 used: a new connection per exchange");
    }
    if (maxConnections.empty()) return reuse;
    const long value = IsWholeNumber(maxConnections) ? std::stol(maxConnections) : 0;
    if (value >= 1 && value <= ConnectionReuse::kMostMaxConnections) {
        reuse.maxConnections = value;
    } else {
        problems.push_back("Transport max_connections \"" + maxConnections +
                           "\" is not a whole number from 1 to " +
                           std::to_string(ConnectionReuse::kMostMaxConnections) + ", " +
                           std::to_string(ConnectionReuse::kDefaultMaxConnections) + " used");
    }
    return reuse;
}
