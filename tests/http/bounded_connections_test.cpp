// Kept connections under a bound: exchanges beyond the bound wait their turn in the module,
// and a start-mic or stop-mic goes ahead of every poll that waits.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/connection_reuse_setting.h"
#include "pa/http_request.h"
#include "tests/support/http_test_server.h"

namespace {

using std::chrono::milliseconds;

// Holds every request to "/manual/api/pa/call_stations" until Open.
class Gate {
  public:
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    bool WaitForOneInside(milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return waiting_ > 0; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

class BoundedConnectionsTest : public testing::Test {
  protected:
    void SetUp() override { SetConnectionReuse(true, 1); }
    void TearDown() override {
        gate_.Open();
        for (std::thread& exchange : exchanges_) exchange.join();
        SetConnectionReuse(false, 8);
    }

    void Exchange(const std::string& path, const std::string& body, int* result) {
        exchanges_.emplace_back([this, path, body, result] {
            std::string reply;
            *result = HttpRequest(server_.BaseUrl() + path, "", body, reply);
        });
    }

    HttpTestServer server_;
    Gate gate_;
    std::vector<std::thread> exchanges_;
};

TEST_F(BoundedConnectionsTest, AStartMicAndAStopMicGoAheadOfThePollsThatWait) {
    server_.Handle("GET", "/manual/api/pa/call_stations",
                   [this](const httplib::Request&, httplib::Response& response) {
                       gate_.Wait();
                       response.set_content("{}", "application/json");
                   });
    server_.Reply("GET", "/manual/api/pa/zones", 200, "{}");
    server_.Reply("POST", "/manual/api/pa/start_mic", 200, "{}");
    server_.Reply("DELETE", "/manual/api/pa/stop_mic", 200, "{}");

    // The one connection is taken by a poll that the server holds, five more polls wait.
    int results[8] = {};
    Exchange("/manual/api/pa/call_stations", "", &results[0]);
    ASSERT_TRUE(gate_.WaitForOneInside(milliseconds(5000)));
    for (int i = 1; i <= 5; ++i) Exchange("/manual/api/pa/zones", "", &results[i]);
    // Long enough for the polls to reach the module's line; the order below would show any
    // that had not.
    std::this_thread::sleep_for(milliseconds(300));
    Exchange("/manual/api/pa/start_mic", "{\"a\":1}", &results[6]);
    std::this_thread::sleep_for(milliseconds(300));
    Exchange("/manual/api/pa/stop_mic", "{\"a\":2}", &results[7]);
    std::this_thread::sleep_for(milliseconds(300));
    gate_.Open();
    for (std::thread& exchange : exchanges_) exchange.join();
    exchanges_.clear();

    for (int result : results) EXPECT_EQ(result, kHttpReply);
    std::vector<std::string> order;
    for (const RecordedRequest& request : server_.Requests()) order.push_back(request.path);
    const std::vector<std::string> expected = {
        "/manual/api/pa/call_stations", "/manual/api/pa/start_mic", "/manual/api/pa/stop_mic",
        "/manual/api/pa/zones",         "/manual/api/pa/zones",     "/manual/api/pa/zones",
        "/manual/api/pa/zones",         "/manual/api/pa/zones"};
    EXPECT_EQ(order, expected);
}

// Every kept connection is held by a poll that the server does not answer: a start-mic and a
// stop-mic, which go on connections of their own, do not wait for one.
TEST_F(BoundedConnectionsTest, MicrophoneRequestsNeverWaitForAKeptConnection) {
    SetConnectionReuse(true, 2);
    server_.Handle("GET", "/manual/api/pa/call_stations",
                   [this](const httplib::Request&, httplib::Response& response) {
                       gate_.Wait();
                       response.set_content("{}", "application/json");
                   });
    server_.Reply("POST", "/manual/api/pa/start_mic", 200, "{}");
    server_.Reply("DELETE", "/manual/api/pa/stop_mic", 200, "{}");
    int polls[4] = {};
    for (int& poll : polls) Exchange("/manual/api/pa/call_stations", "", &poll);
    ASSERT_TRUE(gate_.WaitForOneInside(milliseconds(5000)));
    std::this_thread::sleep_for(milliseconds(300));  // both connections taken, two polls wait

    for (const char* path : {"/manual/api/pa/start_mic", "/manual/api/pa/stop_mic"}) {
        SCOPED_TRACE(path);
        const auto begin = std::chrono::steady_clock::now();
        std::string reply;
        EXPECT_EQ(HttpRequest(server_.BaseUrl() + path, "", "{\"a\":1}", reply), kHttpReply);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, milliseconds(300));
    }
    gate_.Open();
}

// A poll that waits for the one kept connection counts its bound from when it gets it: held
// 5 s behind another and then answered in 4 s, it still gets its reply.
TEST_F(BoundedConnectionsTest, APollsBoundCountsFromWhenItGetsAConnection) {
    server_.Handle("GET", "/manual/api/pa/call_stations",
                   [](const httplib::Request&, httplib::Response& response) {
                       std::this_thread::sleep_for(milliseconds(5000));
                       response.set_content("{}", "application/json");
                   });
    server_.Handle("GET", "/manual/api/pa/zones",
                   [](const httplib::Request&, httplib::Response& response) {
                       std::this_thread::sleep_for(milliseconds(4000));
                       response.set_content("{}", "application/json");
                   });
    int first = 0;
    Exchange("/manual/api/pa/call_stations", "", &first);
    std::this_thread::sleep_for(milliseconds(300));
    std::string reply;
    EXPECT_EQ(HttpRequest(server_.BaseUrl() + "/manual/api/pa/zones", "", "", reply), kHttpReply);
    for (std::thread& exchange : exchanges_) exchange.join();
    exchanges_.clear();
    EXPECT_EQ(first, kHttpReply);
}

}  // namespace
