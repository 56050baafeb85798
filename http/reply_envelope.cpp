/*
 * Turns reply text into a JSON tree and reads typed values out of it. The envelope readers chain a
 * lookup by key with a conversion by type, so an absent member and one of the wrong type end in
 * the same default. References returned point into the caller's tree, which must outlive them, or
 * at one shared null.
 */
#include "http/reply_envelope.h"

#include <limits>
#include <memory>

namespace {

const Json::Value& Null() {
    static const Json::Value null;
    return null;
}

}  // namespace

bool ParseReply(const std::string& text, Json::Value& root) {
    root = Json::Value();
    try {
        Json::Reader reader(Json::Features::strictMode());
        // Parsed aside, so a text that fails halfway leaves nothing in `root`.
        Json::Value parsed;
        if (!reader.parse(text, parsed, true)) return false;
        root = std::move(parsed);
        return true;
    } catch (...) {
        return false;  // e.g. nesting too deep for the reader
    }
}

int ElementCount(const Json::Value& list) {
    const Json::ArrayIndex size = list.size();
    return size > static_cast<Json::ArrayIndex>(std::numeric_limits<int>::max())
               ? std::numeric_limits<int>::max()
               : static_cast<int>(size);
}

const Json::Value& Member(const Json::Value& object, const char* key) {
    // find() throws on an array or a scalar, so those are answered first.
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
    // A fraction is cut toward zero, 2.7 giving 2; 3000000000 gives 0, where asInt() alone would
    // throw.
    if (value.isNumeric() && value.isConvertibleTo(Json::intValue)) return value.asInt();
    return 0;
}

std::string ValueAsString(const Json::Value& value) {
    // asString() would also turn numbers and booleans into text; here 5 gives "".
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

const Json::Value& EnvelopeArray(const Json::Value& root, const char* key) {
    const Json::Value& member = Member(root, key);
    return member.isArray() ? member : Null();
}
