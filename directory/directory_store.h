#pragma once
// How a directory poll keeps what the server listed: the first entries of the list as
// records, and for the call stations and subsystems an index from position to id.

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pa/reply_envelope.h"

// The members of one list's records besides "id": up to two texts (a null key ends them).
template <typename Record>
struct DirectoryFields {
    const char* keys[2];
    std::string Record::*texts[2];
};

// Rebuilds `list` from at most `kept` elements of `result` (the count line has the full
// count: a server's list of a million entries must not become a million records), then, when
// `index` is given, sets position i to the id of the i-th record under `indexMutex`. The index
// is never emptied: positions beyond a shorter list keep the ids of an earlier poll. Makes no
// host call.
template <typename Record, typename Position>
void StoreDirectoryList(std::vector<Record>& list, size_t kept, const Json::Value& result,
                        const DirectoryFields<Record>& fields, std::map<Position, int32_t>* index,
                        std::mutex& indexMutex) {
    list.clear();
    for (Json::ArrayIndex i = 0; i < result.size() && i < kept; ++i) {
        const Json::Value& element = result[i];
        Record record;
        record.id = ValueAsInt(Member(element, "id"));
        for (size_t field = 0; field < 2 && fields.keys[field] != nullptr; ++field) {
            record.*fields.texts[field] = ValueAsString(Member(element, fields.keys[field]));
        }
        list.push_back(std::move(record));
    }
    if (index == nullptr) return;
    std::lock_guard<std::mutex> lock(indexMutex);
    for (size_t i = 0; i < kept && i < list.size(); ++i) {
        (*index)[static_cast<Position>(i)] = list[i].id;
    }
}
