/*
 * Parses the command line into the map of defaults, whose keys are the accepted names.
 */
#include "bench/bench_options.h"

#include <cstdio>

namespace {

bool IsWholeNumber(const std::string& text) {
    // At most nine digits, so 999999999 is the largest value and Number cannot overflow a 32-bit
    // long; signs are refused.
    return !text.empty() && text.size() < 10 &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

bool BenchOptions::Parse(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(usage_.c_str(), stdout);
            helped_ = true;
            return false;
        }
        const auto option =
            argument.rfind("--", 0) == 0 ? values_.find(argument.substr(2)) : values_.end();
        // The value already stored decides the type: a number can only be replaced by a number.
        if (option == values_.end() || i + 1 >= argc ||
            (IsWholeNumber(option->second) && !IsWholeNumber(argv[i + 1]))) {
            std::fprintf(stderr, "%s: bad argument \"%s\"\n%s", argv[0], argument.c_str(),
                         usage_.c_str());
            return false;
        }
        // Steps past the value; a repeated option keeps its last one.
        option->second = argv[++i];
    }
    return true;
}
