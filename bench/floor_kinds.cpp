#include "bench/floor_kinds.h"

#include <algorithm>
#include <sstream>

#include "bench/threaded_floor.h"

namespace {

constexpr const char* kParsed = "+parse";

std::vector<FloorKind> MakeFloorKinds() {
    struct Base {
        const char* name;
        const char* title;
        const char* key;
        const char* parsedKey;
        bool threadPerRtu;
        LeanConnections connections;
    };
    const Base bases[] = {
        {"a", "floor (a), fresh connections", "fresh", "parsed", false, LeanConnections::kFresh},
        {"b", "floor (b), 8 kept connections", "kept", "kept_parsed", false,
         LeanConnections::kKept},
        {"c", "floor (c), a thread per RTU", "threads", "threads_parsed", true,
         LeanConnections::kFresh},
        {"c-kept", "floor (c), kept connections", "threads_kept", "threads_kept_parsed", true,
         LeanConnections::kKept},
    };
    std::vector<FloorKind> kinds;
    for (const Base& base : bases) {
        for (const bool parse : {false, true}) {
            FloorKind kind;
            kind.name = std::string(base.name) + (parse ? kParsed : "");
            kind.title = std::string(base.title) + (parse ? ", parsed:" : ":");
            kind.key = parse ? base.parsedKey : base.key;
            kind.threadPerRtu = base.threadPerRtu;
            kind.connections = base.connections;
            kind.parse = parse;
            kinds.push_back(kind);
        }
    }
    return kinds;
}

}  // namespace

const std::vector<FloorKind>& AllFloorKinds() {
    static const std::vector<FloorKind> kinds = MakeFloorKinds();
    return kinds;
}

bool PickFloorKinds(const std::string& list, std::vector<FloorKind>& picked, std::string& unknown) {
    picked.clear();
    if (list == "none") return true;
    if (list == "all") {
        picked = AllFloorKinds();
        return true;
    }
    std::vector<std::string> names;
    std::istringstream words(list);
    for (std::string name; std::getline(words, name, ',');)
        if (!name.empty()) names.push_back(name);
    for (const std::string& name : names) {
        const auto& all = AllFloorKinds();
        if (std::none_of(all.begin(), all.end(),
                         [&name](const FloorKind& kind) { return kind.name == name; })) {
            unknown = name;
            return false;
        }
    }
    for (const FloorKind& kind : AllFloorKinds())
        if (std::find(names.begin(), names.end(), kind.name) != names.end()) picked.push_back(kind);
    return true;
}

std::string JudgedFloorName(bool keptConnections) {
    return std::string(keptConnections ? "c-kept" : "c") + kParsed;
}

LeanFloorFigures MeasureFloorKind(const FloorKind& kind, long rtus, long seconds,
                                  const std::string& baseUrl, const std::string& token,
                                  long maxConnections, const std::function<double()>& otherCpu) {
    if (kind.threadPerRtu)
        return MeasureThreadedFloor(rtus, seconds, baseUrl, token, kind.connections, maxConnections,
                                    kind.parse, otherCpu);
    return MeasureLeanFloor(rtus, seconds, baseUrl, token, kind.connections, kind.parse, otherCpu);
}
