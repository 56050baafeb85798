// The plug-in as the host sees it: a module whose one export is CreateProtocol, resting on
// the host framework library.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string RunCommand(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
        EXPECT_EQ(pclose(pipe), 0) << command;
    }
    return output;
}

TEST(PluginExportsTest, CreateProtocolIsTheOnlyDefinedDynamicSymbol) {
    const std::string listing = RunCommand("nm -D --defined-only '" PA_PLUGIN_PATH "'");
    std::vector<std::string> symbols;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        symbols.push_back(type + " " + name);
    }
    EXPECT_EQ(symbols, std::vector<std::string>{"T CreateProtocol"}) << listing;
}

TEST(PluginExportsTest, RestsOnTheHostFrameworkLibrary) {
    const std::string dynamic = RunCommand("readelf -d '" PA_PLUGIN_PATH "'");
    EXPECT_NE(dynamic.find("[libfephostfw.so]"), std::string::npos) << dynamic;
}

TEST(PluginExportsTest, NamesItsVersionInASectionReadableWithoutLoadingIt) {
    const std::string dump = RunCommand("readelf -p .pa4line.version '" PA_PLUGIN_PATH "'");
    EXPECT_NE(dump.find("pa4line " PA4LINE_VERSION "\n"), std::string::npos) << dump;
}

// The stand-in host objects are test doubles: the library a plug-in rests on holds none.
TEST(PluginExportsTest, HostFrameworkLibraryHoldsNoStandInObjects) {
    const std::string listing = RunCommand("nm -C --defined-only '" HOST_FRAMEWORK_PATH "'");
    EXPECT_NE(listing.find("CProtocolBase"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("StandIn"), std::string::npos) << listing;
}

}  // namespace
