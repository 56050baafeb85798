#include "tools/pa-sim/hostile_replies.h"

#include <zlib.h>

#include <cstdio>

namespace {

// A refusal, so that no client takes a list it cannot use for a granted login or an accepted
// microphone request; its parse costs the same.
constexpr char kHead[] = R"({"success":false,"code":413,"message":"hostile reply","result":[)";
constexpr char kTail[] = "]}";
constexpr int kDeepestElement = 62;  // levels inside "result", which is level 2
constexpr std::size_t kGzipListBytes = std::size_t{16} << 20;

// kHead, then elements separated by commas as long as the whole stays within `bytes`.
std::string ListOf(const std::string& element, std::size_t bytes) {
    std::string body = kHead;
    const std::size_t room = bytes - sizeof kTail + 1;
    body.reserve(bytes);
    while (body.size() + element.size() + 1 <= room) {
        if (body.back() != '[') body += ',';
        body += element;
    }
    return body + kTail;
}

std::string Gzip(const std::string& text) {
    z_stream stream{};
    // 15 window bits, plus 16 for the gzip wrapper.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return std::string();
    }
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : std::string();
}

}  // namespace

const std::string& HugeListBody() {
    static const std::string body = ListOf("0", kHostileBodyBytes);
    return body;
}

const std::string& DeepListBody() {
    static const std::string body =
        ListOf(std::string(kDeepestElement, '[') + "0" + std::string(kDeepestElement, ']'),
               kHostileBodyBytes);
    return body;
}

const std::string& GzipChunkedBody() {
    static const std::string body = [] {
        const std::string coded = Gzip(ListOf("0", kGzipListBytes));
        char size[32];
        std::snprintf(size, sizeof size, "%zx", coded.size());
        return std::string(size) + "\r\n" + coded + "\r\n0\r\n\r\n";
    }();
    return body;
}
