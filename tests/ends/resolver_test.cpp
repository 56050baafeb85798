// A name look-up that does not answer. This program defines getaddrinfo itself, so libcurl's
// resolver threads call this one: for names under ".invalid" it answers only after 20 s, and
// it never asks any real resolver for them. Other names go to the system's resolver (no test
// here uses any).

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/header_texts.h"
#include "http/http_request.h"
#include "tests/ends/ini_root.h"
#include "tests/protocol/protocol_test_host.h"
#include "tests/support/protocol_rig.h"

namespace {

constexpr auto kLookUpTakes = std::chrono::seconds(20);
std::atomic<int> lookUpsBegun{0};

bool IsInvalidName(const char* node) {
    static const char kSuffix[] = ".invalid";
    const size_t length = node != nullptr ? std::strlen(node) : 0;
    return length >= sizeof kSuffix - 1 &&
           std::strcmp(node + length - (sizeof kSuffix - 1), kSuffix) == 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int getaddrinfo(const char* node,
                                                                  const char* service,
                                                                  const struct addrinfo* hints,
                                                                  struct addrinfo** result) {
    if (IsInvalidName(node)) {
        ++lookUpsBegun;
        std::this_thread::sleep_for(kLookUpTakes);
        return EAI_NONAME;
    }
    using Function = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const auto next = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return next != nullptr ? next(node, service, hints, result) : EAI_FAIL;
}

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kServer[] = "pa-server.invalid:8086";

milliseconds Since(std::chrono::steady_clock::time_point begin) {
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - begin);
}

TEST(HangingLookUp, DoesNotStretchTheExchangeBound) {
    const auto begin = std::chrono::steady_clock::now();
    std::string reply;
    const int result = HttpRequest(std::string("http://") + kServer + "/auth/regappid",
                                   kPlainHeaders, "null\n", reply);
    const milliseconds took = Since(begin);
    EXPECT_EQ(result, kHttpNoReply);
    EXPECT_EQ(reply, "");
    EXPECT_GE(lookUpsBegun, 1);
    EXPECT_GE(took, milliseconds(6900));
    EXPECT_LT(took, milliseconds(10500));
}

// Ten objects, each with its service loop in a look-up that hangs, destroyed one after another.
TEST(HangingLookUp, DoesNotHoldDestructionUp) {
    ProtocolTestHost host;
    IniRoot root(kServer);
    std::vector<std::unique_ptr<CPaProtocol>> protocols;
    const int before = lookUpsBegun;
    for (int i = 0; i < 10; ++i) {
        CountingRtu& rtu = host.AddRtu(20 + i);
        ProtocolParams params = host.ParamsFor(rtu);
        protocols.push_back(std::make_unique<CPaProtocol>());
        protocols.back()->Init(&params);
    }
    ASSERT_TRUE(WaitFor([&] { return lookUpsBegun >= before + 10; }, seconds(5)))
        << lookUpsBegun - before << " look-ups begun";
    std::this_thread::sleep_for(milliseconds(1200));  // past the first 1000 ms step

    const auto begin = std::chrono::steady_clock::now();
    for (auto& protocol : protocols) protocol.reset();
    EXPECT_LT(Since(begin), milliseconds(1000));
}

}  // namespace
