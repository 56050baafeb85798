/*
 * Reads the directory file into memory, parses it as strict JSON and checks each element before
 * handing over the result. LoadDirectory adds the file's name to errors from ParseDirectory, which
 * runs ReadList once per list; ReadList gives every element to an ElementReader and a small
 * function that reads the fields of that record type. The first problem ends the work, and its
 * message travels back through the shared `error` reference.
 */
#include "tools/pa-sim/directory.h"

#include <json/json.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>

#include "tools/pa-sim/utf8.h"

namespace {

// JsonCpp reports "* Line 3, Column 5\n  Missing ',' ...\n"; one line reads better.
std::string FirstSyntaxError(const std::string& formatted) {
    std::istringstream lines(formatted);
    std::string where;
    std::string what;
    std::getline(lines, where);
    std::getline(lines, what);
    const auto trim = [](std::string text) {
        const std::size_t start = text.find_first_not_of("* ");
        return start == std::string::npos ? std::string() : text.substr(start);
    };
    std::string message = trim(where);
    if (!trim(what).empty()) message += ": " + trim(what);
    return message.empty() ? "not JSON" : message;
}

// Checks one element's members; `where` is like "\"zones\"[3]".
class ElementReader {
  public:
    ElementReader(const Json::Value& element, std::string where, std::string& error)
        : element_(element), where_(std::move(where)), error_(error) {}

    // Has to pass before Id or Text is called, since JsonCpp does not allow looking up a member by
    // name in a number, text or list.
    bool IsObject() {
        if (element_.isObject()) return true;
        error_ = where_ + " must be an object";
        return false;
    }

    bool Id(int& out) {
        const Json::Value& id = element_["id"];
        // A missing "id" reads as null and is refused here too, as are the text "301" and a number
        // beyond the range of int.
        if (!id.isInt()) {
            error_ = where_ + ": \"id\" must be a whole number";
            return false;
        }
        out = id.asInt();
        return true;
    }

    bool Text(const char* key, std::string& out, const char* fallback = nullptr) {
        const Json::Value& text = element_[key];
        // The fallback stands in only for a member that is missing or null; one of the wrong type
        // is still an error. Without a fallback the member is required.
        if (text.isNull() && fallback != nullptr) {
            out = fallback;
            return true;
        }
        if (!text.isString()) {
            error_ = where_ + ": \"" + key + "\" must be a text";
            return false;
        }
        out = text.asString();
        if (IsValidUtf8(out)) return true;
        error_ = where_ + ": \"" + key + "\" is not valid UTF-8";
        return false;
    }

  private:
    const Json::Value& element_;
    std::string where_;
    std::string& error_;
};

// Runs `readOne` on every element of the list `key`, then checks that the ids are unique.
template <typename Record, typename ReadOne>
bool ReadList(const Json::Value& root, const char* key, std::vector<Record>& out,
              std::string& error, ReadOne readOne) {
    const Json::Value& list = root[key];
    // A list that is missing altogether reads as null and is refused, so a misspelt key does not
    // pass as an empty list.
    if (!list.isArray()) {
        error = std::string("\"") + key + "\" must be a list (it may be empty)";
        return false;
    }
    std::set<int> seen;
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        const std::string where = std::string("\"") + key + "\"[" + std::to_string(i) + "]";
        ElementReader element(list[i], where, error);
        Record record;
        if (!element.IsObject() || !element.Id(record.id) || !readOne(element, record)) {
            return false;
        }
        // insert reports false for an id already present: ids 1, 2, 1 in "zones" give the error
        // "zones"[2]: id 1 is listed twice. The set is local, so the same id may occur in two
        // different lists.
        if (!seen.insert(record.id).second) {
            error = where + ": id " + std::to_string(record.id) + " is listed twice";
            return false;
        }
        out.push_back(std::move(record));
    }
    return true;
}

// Returns a pointer into the vector, valid only until the vector is changed or destroyed; null
// when no record has the id.
template <typename Record>
const Record* FindById(const std::vector<Record>& records, int id) {
    for (const Record& record : records) {
        if (record.id == id) return &record;
    }
    return nullptr;
}

}  // namespace

const SimCallStation* Directory::FindCallStation(int id) const {
    return FindById(callStations, id);
}
const SimSubsystem* Directory::FindSubsystem(int id) const {
    return FindById(subsystems, id);
}
const SimZone* Directory::FindZone(int id) const {
    return FindById(zones, id);
}

bool ParseDirectory(const std::string& text, Directory& out, std::string& error) {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string syntax;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &syntax)) {
        error = FirstSyntaxError(syntax);
        return false;
    }
    // ReadList looks up members by name, which needs an object, so a top-level list must be turned
    // away first.
    if (!root.isObject()) {
        error =
            "the top level must be an object with \"call_stations\", \"subsystems\" and "
            "\"zones\"";
        return false;
    }
    // Filled apart from `out` and moved over only once all three lists have passed. The && chain
    // stops at the first bad list, so its message is not overwritten by a later one.
    Directory directory;
    const bool ok = ReadList(root, "call_stations", directory.callStations, error,
                             [](ElementReader& element, SimCallStation& record) {
                                 return element.Text("name", record.name) &&
                                        element.Text("status", record.status, "idle");
                             }) &&
                    ReadList(root, "subsystems", directory.subsystems, error,
                             [](ElementReader& element, SimSubsystem& record) {
                                 return element.Text("name", record.name);
                             }) &&
                    ReadList(root, "zones", directory.zones, error,
                             [](ElementReader& element, SimZone& record) {
                                 return element.Text("name_en", record.nameEn) &&
                                        element.Text("name_zh", record.nameZh);
                             });
    if (!ok) return false;
    out = std::move(directory);
    return true;
}

bool LoadDirectory(const std::string& path, Directory& out, std::string& error) {
    std::string text;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    // errno is saved at once, before another library call can change it.
    int problem = file == nullptr ? errno : 0;
    if (file != nullptr) {
        char buffer[8192];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
        // fread returns 0 both at the end and on an error, and ferror tells them apart. On Linux a
        // directory can be opened this way and fails only when read. EIO stands in if errno was
        // not set, so that `problem` cannot remain 0.
        if (std::ferror(file)) problem = errno != 0 ? errno : EIO;
        std::fclose(file);
    }
    if (problem != 0) {
        error = "directory file " + path + ": cannot be read: " + std::strerror(problem);
        return false;
    }
    std::string invalid;
    if (!ParseDirectory(text, out, invalid)) {
        error = "directory file " + path + ": " + invalid;
        return false;
    }
    return true;
}
