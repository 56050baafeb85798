#pragma once
// The JSON envelope in which the PA server answers every request.

#include <json/json.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/reply_parse_budget.h"

// The deepest nesting of arrays and objects a reply may have; a deeper one does not parse.
// Sound replies nest three levels. The reader recurses once per level; this many keep a
// reply's handling well inside 64 KiB of the calling thread's stack.
constexpr unsigned kMaxReplyNesting = 64;

// Parses `text` with the strict reader (no comments; the top level must be an object or an
// array; what follows the top value is not looked at). Returns false, leaving `root` null,
// when it does not parse or nests deeper than kMaxReplyNesting. Never throws.
bool ParseReply(const std::string& text, Json::Value& root);

// One reply, parsed under the module's reply-parse budget: the share is taken before the
// parse and returned only once the tree and the text are freed. A reply that does not get
// its share in time (see ReplyParseShare) is handled as one that does not parse.
class ParsedReply {
  public:
    ParsedReply(std::string text, const std::atomic<uint8_t>* stop);
    ~ParsedReply();
    ParsedReply(const ParsedReply&) = delete;
    ParsedReply& operator=(const ParsedReply&) = delete;

    bool Parsed() const { return parsed_; }
    const Json::Value& Root() const { return root_; }

  private:
    ReplyParseShare share_;
    std::string text_;
    Json::Value root_;
    bool parsed_ = false;
};

// Envelope members, read by name with the conversions the server's types allow; a member
// that is missing, or whose type cannot be converted, reads as its default (false, 0, "").
// A root that is not an object has no members. Never throw.
bool EnvelopeSuccess(const Json::Value& root);
int32_t EnvelopeInt(const Json::Value& root, const char* key);
std::string EnvelopeString(const Json::Value& root, const char* key);

// The member `key` as text, for the members that carry a text the server made ("message",
// "regappid", "token"): a string as it is, a number or truth value in JsonCpp's own
// conversion ("987654" for 987654); an array, object or null reads as missing ("").
std::string EnvelopeText(const Json::Value& root, const char* key);

// The member `key` when it is an array, else null (so that isArray() is false).
const Json::Value& EnvelopeArray(const Json::Value& root, const char* key);

// The number of elements of `list`, for a count in a log line; at most INT_MAX.
int ElementCount(const Json::Value& list);

// The member `key` of `object`, or null when `object` is not an object or lacks it.
const Json::Value& Member(const Json::Value& object, const char* key);

// Conversions of any JSON value, for payload elements: defaults as above.
bool ValueAsBool(const Json::Value& value);
int32_t ValueAsInt(const Json::Value& value);
std::string ValueAsString(const Json::Value& value);
