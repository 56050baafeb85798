#include "protocol/settings_lint.h"

#include <fcntl.h>
#include <ini.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <iterator>
#include <map>
#include <new>
#include <utility>

#include "protocol/known_settings.h"
#include "protocol/settings_text.h"

namespace {

// inih's line buffer as the host's reader uses it: a line keeps at most this less one byte,
// its end of line included.
constexpr std::size_t kReaderLineBuffer = INI_MAX_LINE;
// A name no file holds: each line is parsed alone below a section of this name, so that
// inih says whether the line opens a section of its own.
constexpr char kContextSection[] = "\x01pa4line-lint";
constexpr char kProbeKey[] = "\x01pa4line-probe";
// Enough to show a line that does not parse, never a page of it.
constexpr std::size_t kMostShownBytes = 60;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string Trimmed(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && (IsBlank(text[end - 1]) || text[end - 1] == '\r')) --end;
    return text.substr(begin, end - begin);
}

bool Same(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Edits (insert, delete, replace, swap of neighbours) from `a` to `b`, without regard to case.
std::size_t Distance(const std::string& a, const std::string& b) {
    const std::string x = Lower(a);
    const std::string y = Lower(b);
    std::vector<std::vector<std::size_t>> d(x.size() + 1, std::vector<std::size_t>(y.size() + 1));
    for (std::size_t i = 0; i <= x.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= y.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= x.size(); ++i) {
        for (std::size_t j = 1; j <= y.size(); ++j) {
            const std::size_t cost = x[i - 1] == y[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[x.size()][y.size()];
}

// The nearest of `names` to `name`, when it is near enough to be a slip of the hand: one
// edit in a short name, two in one of six letters or more.
std::string Nearest(const std::string& name, const std::vector<std::string>& names) {
    const std::size_t allowed = name.size() >= 6 ? 2 : 1;
    std::string best;
    std::size_t bestDistance = allowed + 1;
    for (const std::string& candidate : names) {
        const std::size_t distance = Distance(name, candidate);
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

std::vector<std::string> KnownSections() {
    std::vector<std::string> sections;
    for (const SettingsKey& setting : kKnownSettings) {
        if (std::find(sections.begin(), sections.end(), setting.section) == sections.end())
            sections.push_back(setting.section);
    }
    return sections;
}

// The known name of `section` (as the documentation writes it), or "" when none is read.
std::string KnownSection(const std::string& section) {
    for (const std::string& known : KnownSections()) {
        if (Same(section, known.c_str())) return known;
    }
    return "";
}

std::vector<std::string> KeysOf(const std::string& section) {
    std::vector<std::string> keys;
    for (const SettingsKey& setting : kKnownSettings) {
        if (section == setting.section) keys.push_back(setting.key);
    }
    return keys;
}

// A key's right section, when it is read in another one than it stands in.
std::string SectionReading(const std::string& key) {
    for (const SettingsKey& setting : kKnownSettings) {
        if (Same(key, setting.key)) return setting.section;
    }
    return "";
}

// What a bad name may have meant: "; did you mean X?", or "" when nothing is close.
std::string Suggestion(const std::string& name, const std::vector<std::string>& names) {
    const std::string nearest = Nearest(name, names);
    return nearest.empty() ? "" : "; did you mean " + nearest + "?";
}

std::string Shown(const std::string& line) {
    std::string shown;
    for (const char c : line.substr(0, kMostShownBytes)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            static const char kHex[] = "0123456789abcdef";
            shown += "\\x";
            shown += kHex[byte >> 4];
            shown += kHex[byte & 0xf];
        } else {
            shown += c;
        }
    }
    if (line.size() > kMostShownBytes) shown += "...";
    return "\"" + shown + "\"";
}

// What inih made of one line.
struct LineParse {
    bool parses = true;
    std::string section;  // not empty: the line opens this section
    std::string key;      // not empty: the line gives this key
};

struct ParseCalls {
    std::vector<std::pair<std::string, std::string>> pairs;  // section, key
};

int OnPair(void* user, const char* section, const char* name, const char* /*value*/) {
    try {
        static_cast<ParseCalls*>(user)->pairs.emplace_back(section, name);
    } catch (...) {
        return 0;
    }
    return 1;
}

LineParse ParseAlone(const std::string& line) {
    LineParse parse;
    const std::string text =
        std::string("[") + kContextSection + "]\n" + line + "\n" + kProbeKey + "=1\n";
    ParseCalls calls;
    const int result = ini_parse_string(text.c_str(), OnPair, &calls);
    if (result < 0) throw std::bad_alloc();
    if (result == 2) {
        parse.parses = false;
        return parse;
    }
    for (const auto& [section, key] : calls.pairs) {
        if (key == kProbeKey) {
            if (section != kContextSection) parse.section = Trimmed(section);
        } else if (parse.key.empty()) {
            parse.key = key;
        }
    }
    // "[]" opens a section without a name, which nothing reads.
    if (parse.section.empty() && parse.key.empty() && !line.empty() && line[0] == '[')
        parse.section = " ";
    return parse;
}

std::string WhyNotParsed(const std::string& line) {
    if (line[0] == '[') return Shown(line) + ": does not parse (a section name without \"]\")";
    return Shown(line) + ": does not parse (no \"=\" or \":\" after a key)";
}

class Linter {
  public:
    // One line as the host's reader hands it to inih, without its end of line.
    void Line(int number, std::string text, std::size_t dropped) {
        if (number == 1 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
        if (dropped > 0) {
            Add(SettingsFinding::Kind::kLongLine, number,
                "longer than " + std::to_string(kReaderLineBuffer - 1) + " bytes: the last " +
                    std::to_string(dropped) + " are not read");
        }
        if (text.find('\0') != std::string::npos) {
            Add(SettingsFinding::Kind::kNotParsed, number,
                Shown(text) +
                    ": does not parse (it holds a NUL byte, where the reader's line ends)");
            return;
        }
        const LineParse parse = ParseAlone(text);
        if (!parse.parses) {
            Add(SettingsFinding::Kind::kNotParsed, number, WhyNotParsed(Trimmed(text)));
            return;
        }
        if (!parse.section.empty()) Section(number, parse.section);
        if (!parse.key.empty()) Key(number, parse.key);
    }

    std::vector<SettingsFinding> Findings() { return std::move(findings_); }

  private:
    void Section(int number, const std::string& name) {
        section_ = KnownSection(name);
        sectionKnown_ = !section_.empty();
        inSection_ = true;
        if (sectionKnown_) return;
        Add(SettingsFinding::Kind::kUnknownSection, number,
            "[" + Trimmed(name) + "]: unknown section, none of its keys is read" +
                Suggestion(Trimmed(name), KnownSections()));
    }

    void Key(int number, const std::string& key) {
        if (inSection_ && !sectionKnown_) return;  // said once, at the section
        if (!inSection_) {
            const std::string home = SectionReading(key);
            Add(SettingsFinding::Kind::kUnknownKey, number,
                key + ": before any section, so never read" +
                    (home.empty() ? std::string() : "; it belongs in [" + home + "]"));
            return;
        }
        const std::vector<std::string> keys = KeysOf(section_);
        const auto known = std::find_if(keys.begin(), keys.end(), [&key](const std::string& name) {
            return Same(key, name.c_str());
        });
        if (known == keys.end()) {
            const std::string home = SectionReading(key);
            Add(SettingsFinding::Kind::kUnknownKey, number,
                key + ": unknown key in [" + section_ + "]" +
                    (home.empty() ? Suggestion(key, keys) : "; it belongs in [" + home + "]"));
            return;
        }
        const auto [first, added] = firstLine_.emplace(Lower(section_ + "\n" + key), number);
        if (!added) {
            Add(SettingsFinding::Kind::kRepeatedKey, number,
                key + ": given again in [" + section_ + "]; the one on line " +
                    std::to_string(first->second) + " counts");
        }
    }

    void Add(SettingsFinding::Kind kind, int number, std::string text) {
        findings_.push_back({kind, number, std::move(text)});
    }

    std::string section_;  // the known section the lines stand in
    bool sectionKnown_ = false;
    bool inSection_ = false;
    std::map<std::string, int> firstLine_;  // section and key, lower case: where first given
    std::vector<SettingsFinding> findings_;
};

// Closes the descriptor it holds.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

std::string FindingLine(const SettingsFinding& finding) {
    return "line " + std::to_string(finding.line) + ": " + finding.text;
}

std::vector<SettingsFinding> LintSettings(const std::string& bytes) {
    Linter linter;
    int number = 0;
    for (std::size_t next = 0; next < bytes.size();) {
        const ReaderLine line = NextReaderLine(bytes, next, kReaderLineBuffer);
        linter.Line(++number, bytes.substr(line.begin, line.kept), line.dropped);
        next = line.next;
    }
    return linter.Findings();
}

bool ReadSettingsText(const std::string& path, std::size_t maxBytes, std::string& bytes) {
    bytes.clear();
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<unsigned long long>(info.st_size) > maxBytes)
        return false;
    Descriptor file;
    do {
        file.fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (file.fd < 0 && errno == EINTR);
    if (file.fd < 0 || fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    char chunk[4096];
    while (bytes.size() <= maxBytes) {
        const ssize_t n = read(file.fd, chunk, sizeof chunk);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    bytes.clear();
    return false;
}
