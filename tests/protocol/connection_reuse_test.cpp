// The "keep_alive" and "max_connections" keys: what each value gives, and the exact line for a
// value that is not valid.

#include "protocol/connection_reuse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ConnectionReuse, EachValueAndTheLineForAnInvalidOne) {
    struct Case {
        std::string keepAlive;
        std::string maxConnections;
        bool keepsAlive;
        long most;
        std::vector<std::string> problems;
    };
    // Both texts begin with the quote that closes the value, so a case puts only the key and the
    // value before them.
    const std::string badKeep = "\" is neither 0 nor 1, 0 used: a new connection per exchange";
    const std::string badMost = "\" is not a whole number from 1 to 1000, 8 used";
    // Empty values give the defaults, no keep-alive and 8 connections, without a line. The bounds
    // 1 and 1000 are taken as they are, while 0 and 1001 fall back to 8. "01" and "8 " would
    // convert to valid numbers and are still refused. A bad value in one key leaves the other
    // key's value in force.
    const Case cases[] = {
        {"", "", false, 8, {}},
        {"0", "", false, 8, {}},
        {"1", "", true, 8, {}},
        {"1", "1", true, 1, {}},
        {"1", "1000", true, 1000, {}},
        {"0", "3", false, 3, {}},
        {"yes", "", false, 8, {"Transport keep_alive \"yes" + badKeep}},
        {"01", "", false, 8, {"Transport keep_alive \"01" + badKeep}},
        {"2",
         "0",
         false,
         8,
         {"Transport keep_alive \"2" + badKeep, "Transport max_connections \"0" + badMost}},
        {"1", "1001", true, 8, {"Transport max_connections \"1001" + badMost}},
        {"1", "-4", true, 8, {"Transport max_connections \"-4" + badMost}},
        {"1", "8 ", true, 8, {"Transport max_connections \"8 " + badMost}},
        {"1", "99999999999", true, 8, {"Transport max_connections \"99999999999" + badMost}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("keep_alive=" + c.keepAlive + " max_connections=" + c.maxConnections);
        std::vector<std::string> problems;
        const ConnectionReuse reuse = ParseConnectionReuse(c.keepAlive, c.maxConnections, problems);
        EXPECT_EQ(reuse.keepAlive, c.keepsAlive);
        EXPECT_EQ(reuse.maxConnections, c.most);
        // Compares the whole list, so an extra line fails, and with two bad values the keep_alive
        // line has to come first.
        EXPECT_EQ(problems, c.problems);
    }
}

}  // namespace
