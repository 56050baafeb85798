#include "pa/reply_envelope.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace {

// Never destroyed: a worker may still read a reply while the process exits.
const Json::Value& Null() {
    static const Json::Value* const null = new Json::Value;
    return *null;
}

// How deep the reader would nest on `text`: the depth of arrays and objects up to the end of
// the first top-level value (the reader stops there), counted outside strings as the reader
// reads them. Ends early once the depth passes `limit`.
unsigned NestingDepth(const std::string& text, unsigned limit) {
    unsigned depth = 0;
    unsigned deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            if (deepest > limit) break;
        } else if ((c == ']' || c == '}') && depth > 0) {
            if (--depth == 0) break;
        }
    }
    return deepest;
}

}  // namespace

bool ParseReply(const std::string& text, Json::Value& root) {
    root = Json::Value();
    // The reader recurses once per level, and its own bound lets the stack grow by hundreds
    // of kilobytes. The reader of the builder would bound it, but it takes texts the strict
    // reader refuses (a number written "+1"), so the depth is bounded here instead.
    if (NestingDepth(text, kMaxReplyNesting) > kMaxReplyNesting) return false;
    try {
        Json::Reader reader(Json::Features::strictMode());
        Json::Value parsed;
        if (!reader.parse(text, parsed, true)) return false;
        root = std::move(parsed);
        return true;
    } catch (...) {
        return false;
    }
}

ParsedReply::ParsedReply(std::string text, const std::atomic<uint8_t>* stop)
    : share_(text.size(), stop), text_(std::move(text)) {
    parsed_ = share_.Granted() && ParseReply(text_, root_);
}

ParsedReply::~ParsedReply() {
    // The tree and the text go before the share, so that its return finds them freed.
    root_ = Json::Value();
    std::string().swap(text_);
}

int ElementCount(const Json::Value& list) {
    const Json::ArrayIndex size = list.size();
    return size > static_cast<Json::ArrayIndex>(std::numeric_limits<int>::max())
               ? std::numeric_limits<int>::max()
               : static_cast<int>(size);
}

const Json::Value& Member(const Json::Value& object, const char* key) {
    if (!object.isObject()) return Null();
    const Json::Value* found = object.find(key, key + std::char_traits<char>::length(key));
    return found != nullptr ? *found : Null();
}

bool ValueAsBool(const Json::Value& value) {
    if (value.isBool()) return value.asBool();
    if (value.isNumeric()) return value.isConvertibleTo(Json::booleanValue) && value.asBool();
    return false;
}

int32_t ValueAsInt(const Json::Value& value) {
    // Only values that fit in 32 bits convert; anything else reads as missing.
    if (value.isBool()) return value.asBool() ? 1 : 0;
    if (value.isNumeric() && value.isConvertibleTo(Json::intValue)) return value.asInt();
    return 0;
}

std::string ValueAsString(const Json::Value& value) {
    if (value.isString()) return value.asString();
    return std::string();
}

bool EnvelopeSuccess(const Json::Value& root) {
    return ValueAsBool(Member(root, "success"));
}

int32_t EnvelopeInt(const Json::Value& root, const char* key) {
    return ValueAsInt(Member(root, key));
}

std::string EnvelopeString(const Json::Value& root, const char* key) {
    return ValueAsString(Member(root, key));
}

std::string EnvelopeText(const Json::Value& root, const char* key) {
    const Json::Value& member = Member(root, key);
    if (member.isString() || member.isNumeric() || member.isBool()) return member.asString();
    return std::string();
}

const Json::Value& EnvelopeArray(const Json::Value& root, const char* key) {
    const Json::Value& member = Member(root, key);
    return member.isArray() ? member : Null();
}
