// The strict parse of a reply and the envelope accessors, which never throw whatever the
// server put in "success", "code", "message" and "result".

#include "pa/reply_envelope.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Besides the two accepted kinds of top value, this checks that the accessors look at the kind of
// root first. JsonCpp raises an error when a member is looked up by name in an array, so each
// accessor has to answer with its default instead.
TEST(ParseReply, AcceptsAnObjectOrAnArrayAtTheTop) {
    Json::Value root;
    ASSERT_TRUE(ParseReply("{\"success\":true,\"code\":0}", root));
    EXPECT_TRUE(root.isObject());
    ASSERT_TRUE(ParseReply("[{\"success\":true}]", root));
    EXPECT_TRUE(root.isArray());
    // An array has no envelope members.
    EXPECT_FALSE(EnvelopeSuccess(root));
    EXPECT_EQ(EnvelopeInt(root, "code"), 0);
    EXPECT_EQ(EnvelopeString(root, "message"), "");
    EXPECT_FALSE(EnvelopeArray(root, "result").isArray());
}

// Covers lone scalars at the top, empty input, text cut short, trailing commas, a missing colon or
// value, and single quotes. A refusal is reported by the return value, not by an exception.
TEST(ParseReply, RefusesWhatTheStrictReaderRefuses) {
    const char* const texts[] = {
        "",          "5",       "\"text\"", "true",     "null", "{\"a\":1,}",
        "{\"a\" 1}", "{'a':1}", "{",        "not json", "[1,]", "{\"a\":}",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        // Filled beforehand, so the null check below proves that a refusal wipes the old content
        // and a caller can't read members of an earlier reply.
        Json::Value root(Json::objectValue);
        root["stale"] = 1;
        EXPECT_FALSE(ParseReply(text, root));
        EXPECT_TRUE(root.isNull());
    }
}

TEST(ParseReply, StopsAfterTheTopValueAndIgnoresTrailingText) {
    // The reader reads one value; what follows it is not looked at.
    Json::Value root;
    ASSERT_TRUE(ParseReply("{\"success\":true} and then some", root));
    EXPECT_TRUE(EnvelopeSuccess(root));
    // The second object would turn the result to true if it were read or merged in; false shows
    // that the first value alone counts.
    ASSERT_TRUE(ParseReply("{\"success\":false}{\"success\":true}", root));
    EXPECT_FALSE(EnvelopeSuccess(root));
}

// The first text is also unfinished, but the second is well formed with 5001 levels, so depth
// alone is what refuses it. Without a limit, a parser that recurses per level could run out of
// stack on such input.
TEST(ParseReply, NestingTooDeepIsRefusedNotACrash) {
    Json::Value root;
    EXPECT_FALSE(ParseReply(std::string(100000, '['), root));
    EXPECT_TRUE(root.isNull());
    EXPECT_FALSE(
        ParseReply("{\"a\":" + std::string(5000, '[') + std::string(5000, ']') + "}", root));
}

TEST(ParseReply, NestsAtMost64Levels) {
    Json::Value root;
    // Levels alternate between object and array, so the limit is tested over both kinds together:
    // nested(2, "0") gives {"a":[0]}. The closing loop runs from the innermost level outwards, to
    // match each bracket with its opener.
    const auto nested = [](size_t depth, const std::string& inner) {
        std::string text;
        for (size_t i = 0; i < depth; ++i) text += i % 2 == 0 ? "{\"a\":" : "[";
        text += inner;
        for (size_t i = depth; i-- > 0;) text += i % 2 == 0 ? "}" : "]";
        return text;
    };
    // The innermost 0 is a scalar and adds no level, so 64 is the last depth accepted and 65 the
    // first refused.
    EXPECT_TRUE(ParseReply(nested(64, "0"), root));
    EXPECT_FALSE(ParseReply(nested(65, "0"), root));
    EXPECT_TRUE(root.isNull());
    // Brackets inside strings are text, and what follows the top value is not looked at.
    EXPECT_TRUE(ParseReply(nested(64, "\"" + std::string(100, '[') + "\\\"[\""), root));
    // The 100 extra brackets would pass the limit if the depth were counted over the whole text
    // and not just to the end of the top value.
    EXPECT_TRUE(ParseReply(nested(64, "0") + std::string(100, '['), root));
}

// These bytes are not valid UTF-8, since 0xB4 can't begin a character. The parse neither refuses
// nor replaces them, so text in another encoding reaches the caller unchanged.
TEST(ParseReply, KeepsBytesAboveAsciiInStrings) {
    Json::Value root;
    ASSERT_TRUE(ParseReply("{\"message\":\"\xB4\xED\xCE\xF3\"}", root));
    EXPECT_EQ(EnvelopeString(root, "message"), "\xB4\xED\xCE\xF3");
}

// Records a failed parse itself. Otherwise a mistyped case that expects a default would pass, as a
// refused text leaves a null root. ASSERT_TRUE can't be used, because the function returns a
// value.
Json::Value Parsed(const std::string& text) {
    Json::Value root;
    EXPECT_TRUE(ParseReply(text, root)) << text;
    return root;
}

// Numbers count as true when they are not zero, and 0.5 is not first cut down to 0. The string
// "true", null and containers are false, and the member's name must match in case.
TEST(EnvelopeSuccess, IsTrueOnlyForATrueValue) {
    const std::pair<const char*, bool> cases[] = {
        {"{\"success\":true}", true},
        {"{\"success\":false}", false},
        {"{\"success\":1}", true},
        {"{\"success\":0}", false},
        {"{\"success\":-3}", true},
        {"{\"success\":0.5}", true},
        {"{\"success\":\"true\"}", false},
        {"{\"success\":null}", false},
        {"{\"success\":[true]}", false},
        {"{\"success\":{\"a\":true}}", false},
        {"{}", false},
        {"{\"Success\":true}", false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.first);
        EXPECT_EQ(EnvelopeSuccess(Parsed(entry.first)), entry.second);
    }
}

// A number outside the 32-bit range gives 0; it is neither clamped nor wrapped, so 2147483648
// doesn't become -2147483648. Fractions are cut towards zero, 7.9 to 7, and true reads as 1. A
// result of 0 can thus also mean a missing or unusable member.
TEST(EnvelopeInt, ReadsSigned32BitNumbersAndDefaultsToZero) {
    const std::pair<const char*, int32_t> cases[] = {
        {"{\"code\":7}", 7},
        {"{\"code\":-2147483648}", INT32_MIN},
        {"{\"code\":2147483647}", INT32_MAX},
        {"{\"code\":2147483648}", 0},
        {"{\"code\":-2147483649}", 0},
        {"{\"code\":18446744073709551615}", 0},
        {"{\"code\":1e300}", 0},
        {"{\"code\":7.9}", 7},
        {"{\"code\":\"7\"}", 0},
        {"{\"code\":true}", 1},
        {"{\"code\":null}", 0},
        {"{\"code\":[7]}", 0},
        {"{\"code\":{\"v\":7}}", 0},
        {"{}", 0},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.first);
        EXPECT_EQ(EnvelopeInt(Parsed(entry.first), "code"), entry.second);
    }
}

// Only a JSON string is read as text. JsonCpp's own conversion would turn 5 into "5", but here
// other types give the empty string.
TEST(EnvelopeString, ReadsTextAndDefaultsToEmpty) {
    const std::pair<const char*, const char*> cases[] = {
        {"{\"message\":\"token expired\"}", "token expired"},
        {"{\"message\":\"\"}", ""},
        {"{\"message\":5}", ""},
        {"{\"message\":true}", ""},
        {"{\"message\":null}", ""},
        {"{\"message\":[\"a\"]}", ""},
        {"{\"message\":{\"a\":\"b\"}}", ""},
        {"{}", ""},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.first);
        EXPECT_EQ(EnvelopeString(Parsed(entry.first), "message"), entry.second);
    }
}

// The length has to come from the parsed value, as reading up to a terminator would return just
// "a". The expected text gives its length of 3 for the same reason.
TEST(EnvelopeString, KeepsAZeroByteInsideTheText) {
    EXPECT_EQ(EnvelopeString(Parsed("{\"token\":\"a\\u0000b\"}"), "token"), std::string("a\0b", 3));
}

TEST(EnvelopeArray, IsAnArrayOnlyWhenTheMemberIsOne) {
    const std::pair<const char*, int> cases[] = {
        // element count, or -1 for "not an array"
        {"{\"result\":[]}", 0},
        {"{\"result\":[{\"id\":1},{\"id\":2}]}", 2},
        {"{\"result\":[1,\"a\",null]}", 3},
        {"{\"result\":{\"id\":1}}", -1},
        {"{\"result\":\"[]\"}", -1},
        {"{\"result\":null}", -1},
        {"{\"result\":0}", -1},
        {"{}", -1},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.first);
        // Held in a variable because result may refer into it; a temporary root would be gone at
        // the end of the next statement.
        const Json::Value root = Parsed(entry.first);
        const Json::Value& result = EnvelopeArray(root, "result");
        EXPECT_EQ(result.isArray(), entry.second >= 0);
        // The size is compared for real arrays only, as -1 cast to the unsigned index type would
        // become a huge count.
        if (entry.second >= 0) {
            EXPECT_EQ(result.size(), static_cast<Json::ArrayIndex>(entry.second));
        }
    }
}

// The first element has the right types, the second has a wrong type in each member, and the last
// three are no objects at all. Member and the ValueAs functions must take all of them without
// throwing, so a caller can walk a payload without checking types first.
TEST(ValueConversions, ReadPayloadElementsOfAnyType) {
    const Json::Value root = Parsed(
        "{\"result\":[{\"id\":3,\"name\":\"Hall\",\"on\":true},"
        "{\"id\":\"3\",\"name\":4,\"on\":\"yes\"},7,null,[1]]}");
    const Json::Value& result = EnvelopeArray(root, "result");
    ASSERT_EQ(result.size(), 5u);
    EXPECT_EQ(ValueAsInt(Member(result[0], "id")), 3);
    EXPECT_EQ(ValueAsString(Member(result[0], "name")), "Hall");
    EXPECT_TRUE(ValueAsBool(Member(result[0], "on")));
    EXPECT_EQ(ValueAsInt(Member(result[1], "id")), 0);
    EXPECT_EQ(ValueAsString(Member(result[1], "name")), "");
    EXPECT_FALSE(ValueAsBool(Member(result[1], "on")));
    for (Json::ArrayIndex index = 2; index < result.size(); ++index) {
        SCOPED_TRACE(index);
        // Elements that are not objects have no members.
        EXPECT_TRUE(Member(result[index], "id").isNull());
        EXPECT_EQ(ValueAsInt(Member(result[index], "id")), 0);
    }
    // The elements can also be read directly: 7 keeps its value, null gives empty text, and [1] is
    // false although it is not empty.
    EXPECT_EQ(ValueAsInt(result[2]), 7);
    EXPECT_EQ(ValueAsString(result[3]), "");
    EXPECT_FALSE(ValueAsBool(result[4]));
}

}  // namespace
