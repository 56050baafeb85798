/*
 * Gives ParseOptions argument lists without the program name and checks the FephostOptions it
 * fills in, or the exact error text when it refuses. Periods can be set for the whole run or for
 * one RTU, and PeriodsOf combines the two once parsing is done.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/fephost/options.h"

namespace {

TEST(FephostOptionsTest, ReadsEveryOptionAndThePlugin) {
    FephostOptions options;
    std::string error;
    // A value may follow as the next argument or after an equals sign, and both forms are mixed
    // here. The -5 is taken as the value of the option before it although it begins with a dash.
    // Repeated --rtu options add up in the order given.
    ASSERT_TRUE(ParseOptions({"--rtu", "3", "--rtu=70000", "--registration-period", "-5",
                              "--token-period=30", "--timestamps", "lib.so"},
                             options, error))
        << error;
    EXPECT_EQ(options.rtuNumbers, (std::vector<int>{3, 70000}));
    EXPECT_EQ(options.registrationPeriod, -5);
    EXPECT_EQ(options.tokenPeriod, 30);
    EXPECT_TRUE(options.timestamps);
    EXPECT_FALSE(options.help);
    EXPECT_EQ(options.plugin, "lib.so");
}

TEST(FephostOptionsTest, DefaultsAreOneRtuNumberedOneAndPeriodsZero) {
    FephostOptions options;
    std::string error;
    ASSERT_TRUE(ParseOptions({"./libpa4line.so"}, options, error)) << error;
    // RTU 1 is there only when no --rtu is given; the test above gets exactly {3, 70000}, without
    // a 1 in front.
    EXPECT_EQ(options.rtuNumbers, std::vector<int>{1});
    EXPECT_EQ(options.registrationPeriod, 0);
    EXPECT_EQ(options.tokenPeriod, 0);
    EXPECT_FALSE(options.timestamps);
}

TEST(FephostOptionsTest, AnRtuMayAnswerPeriodsOfItsOwn) {
    // The global options apply wherever they stand; an empty field keeps the global value.
    FephostOptions options;
    std::string error;
    // The global periods come last on purpose, so resolving them while each --rtu is read would
    // fail. RTU 3 has an empty first field and gets 200 with its own 45. RTU 4 keeps its -1, which
    // is a real value and not a mark for "unset", and takes 30 for the token. "5::" means the same
    // as a plain 5.
    ASSERT_TRUE(
        ParseOptions({"--rtu", "1:600:3600", "--rtu=2", "--rtu", "3::45", "--rtu", "4:-1:", "--rtu",
                      "5::", "--registration-period", "200", "--token-period=30", "lib.so"},
                     options, error))
        << error;
    EXPECT_EQ(options.rtuNumbers, (std::vector<int>{1, 2, 3, 4, 5}));
    const struct {
        int rtu;
        int registration;
        int token;
    } cases[] = {{1, 600, 3600}, {2, 200, 30}, {3, 200, 45}, {4, -1, 30}, {5, 200, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rtu);
        const RtuPeriods periods = PeriodsOf(options, c.rtu);
        EXPECT_EQ(periods.registration, c.registration);
        EXPECT_EQ(periods.token, c.token);
    }
}

TEST(FephostOptionsTest, HelpNeedsNoPlugin) {
    FephostOptions options;
    std::string error;
    ASSERT_TRUE(ParseOptions({"--help"}, options, error));
    EXPECT_TRUE(options.help);
}

TEST(FephostOptionsTest, VersionNeedsNoPluginAndTakesNoValue) {
    FephostOptions options;
    std::string error;
    ASSERT_TRUE(ParseOptions({"--version"}, options, error));
    EXPECT_TRUE(options.version);
    // A plug-in is named here so that the refusal can only come from the value, not from a missing
    // PLUGIN.
    EXPECT_FALSE(ParseOptions({"--version=1", "a.so"}, options, error));
    EXPECT_EQ(error, "option --version takes no value");
}

// An --rtu value has either no colon or exactly two, so "2:600" and "2:600:60:1" both fail.
// Duplicates are judged by the number alone, whether or not periods come with it. The RTU number
// may not be negative, while periods may. A number beyond 32 bits, such as 99999999999, is refused
// rather than wrapped.
TEST(FephostOptionsTest, RefusesWhatItCannotRead) {
    const struct {
        std::vector<std::string> arguments;
        const char* error;
    } cases[] = {
        {{}, "no PLUGIN given"},
        {{"a.so", "b.so"}, "only one PLUGIN may be given"},
        {{"--rtu"}, "option --rtu needs a value"},
        {{"--rtu", "x", "a.so"},
         "option --rtu needs a whole number from 0 to 2147483647, not \"x\""},
        {{"--rtu", "-1", "a.so"},
         "option --rtu needs a whole number from 0 to 2147483647, not \"-1\""},
        {{"--rtu", "2", "--rtu=2", "a.so"}, "RTU 2 is given twice"},
        {{"--rtu", "2", "--rtu", "2:600:60", "a.so"}, "RTU 2 is given twice"},
        {{"--rtu", "2:600", "a.so"}, "option --rtu needs N or N:REG:TOKEN, not \"2:600\""},
        {{"--rtu=2:600:60:1", "a.so"}, "option --rtu needs N or N:REG:TOKEN, not \"2:600:60:1\""},
        {{"--rtu", ":600:60", "a.so"},
         "option --rtu needs a whole number from 0 to 2147483647, not \"\""},
        {{"--rtu", "x:600:60", "a.so"},
         "option --rtu needs a whole number from 0 to 2147483647, not \"x\""},
        {{"--rtu", "2:ten:60", "a.so"},
         "option --rtu REG needs a whole number from -2147483648 to 2147483647, not \"ten\""},
        {{"--rtu", "2:600:1.5", "a.so"},
         "option --rtu TOKEN needs a whole number from -2147483648 to 2147483647, not \"1.5\""},
        {{"--token-period", "1.5", "a.so"},
         "option --token-period needs a whole number from -2147483648 to 2147483647, not "
         "\"1.5\""},
        {{"--registration-period=99999999999", "a.so"},
         "option --registration-period needs a whole number from -2147483648 to 2147483647, "
         "not \"99999999999\""},
        {{"--timestamps=1", "a.so"}, "option --timestamps takes no value"},
        {{"--verbose", "a.so"}, "unknown option --verbose"},
    };
    for (const auto& c : cases) {
        // The expected error names the row, since the arguments are a vector and not one text.
        SCOPED_TRACE(c.error);
        FephostOptions options;
        std::string error;
        EXPECT_FALSE(ParseOptions(c.arguments, options, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(FephostOptionsTest, DoubleDashEndsTheOptions) {
    FephostOptions options;
    std::string error;
    // Without the "--" in front, a name that begins with dashes would be read as an option and
    // refused as unknown.
    ASSERT_TRUE(ParseOptions({"--", "--odd-name.so"}, options, error)) << error;
    EXPECT_EQ(options.plugin, "--odd-name.so");
}

}  // namespace
