// Descriptor numbers that the system hands out again at once, while the engine churns through
// transfers or takes them off half made: the engine's epoll set is never asked about a number
// that libcurl has already closed. This program defines epoll_ctl itself, so every call of the
// module's engine passes through the count below on its way to the system (or the sanitizer's
// wrapper of it).

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/epoll.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/connection_reuse_setting.h"
#include "pa/http_request.h"
#include "runtime/exchange_waker.h"
#include "tests/support/http_test_server.h"
#include "tests/support/raw_tcp_server.h"
#include "tests/support/refusing_address.h"
#include "tests/support/stalled_listener.h"

namespace {
std::atomic<int> closedNumbersNamed{0};
}  // namespace

extern "C" __attribute__((visibility("default"))) int epoll_ctl(int epollFd, int operation, int fd,
                                                                epoll_event* event) {
    using Function = int (*)(int, int, int, epoll_event*);
    static const auto next = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "epoll_ctl"));
    const int result = next(epollFd, operation, fd, event);
    // A number closed, or taken meanwhile by a file that no epoll set can hold.
    if (result != 0 && (errno == EBADF || errno == EPERM)) ++closedNumbersNamed;
    return result;
}

namespace {

using std::chrono::milliseconds;

constexpr char kReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";

class SocketChurnTest : public testing::TestWithParam<bool> {
  protected:
    void SetUp() override { SetConnectionReuse(GetParam(), 4); }
    void TearDown() override { SetConnectionReuse(false, 8); }
};

TEST_P(SocketChurnTest, NoEngineNamesANumberThatWasClosed) {
    // Connections that the server closes after each reply, that it keeps, and that it refuses:
    // each exchange opens and closes sockets, whose numbers the next one takes again.
    RawTcpServer closing(RawTcpServer::Answer(kReply));
    HttpTestServer keeping;
    keeping.Reply("GET", "/manual/api/pa/zones", 200, "{}");
    RefusingAddress refusing;
    const struct {
        std::string url;
        int expected;
    } targets[] = {{closing.BaseUrl(), kHttpReply},
                   {keeping.BaseUrl(), kHttpReply},
                   {refusing.BaseUrl(), kHttpConnectFailed}};

    const int before = closedNumbersNamed.load();
    std::atomic<int> slow{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 150; ++i) {
                const auto& target = targets[static_cast<size_t>(t + i) % 3];
                std::string reply;
                const auto begin = std::chrono::steady_clock::now();
                const int result = HttpRequest(target.url + "/manual/api/pa/zones", "", "", reply);
                if (std::chrono::steady_clock::now() - begin > milliseconds(3000)) ++slow;
                if (result != target.expected) ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(closedNumbersNamed.load() - before, 0);
    EXPECT_EQ(slow.load(), 0) << "exchanges that waited for a socket the set had lost";
    EXPECT_EQ(wrong.load(), 0);
}

// A transfer taken off while its connect is still under way: libcurl closes that socket
// without the close-socket callback and only then tells the engine it no longer waits on it.
TEST_P(SocketChurnTest, NoEngineNamesTheNumberOfAConnectCutShort) {
    StalledListener stalled;
    const std::string url = stalled.BaseUrl() + "/manual/api/pa/zones";
    const int before = closedNumbersNamed.load();
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        std::atomic<uint8_t> stop{0};
        ExchangeWaker waker;
        int result = kHttpReply;
        std::thread exchange([&] {
            InstallThreadExchangeWaker(&waker);
            std::string reply;
            result = HttpRequest(url, "", "", reply, &stop);
            InstallThreadExchangeWaker(nullptr);
        });
        std::this_thread::sleep_for(milliseconds(300));  // the connect is under way by now
        const auto stopped = std::chrono::steady_clock::now();
        stop = 1;
        waker.Wake();
        exchange.join();
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, milliseconds(2000));
        EXPECT_EQ(result, kHttpNoReply);
    }
    // The engine takes each dropped transfer off after its worker has left.
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_EQ(closedNumbersNamed.load() - before, 0);
}

INSTANTIATE_TEST_SUITE_P(KeptConnections, SocketChurnTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& kept) {
                             return kept.param ? "Kept" : "OnePerExchange";
                         });

}  // namespace
