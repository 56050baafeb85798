#pragma once
// What --version prints for the project's programs. The library versions are those of the
// headers the program was built with: fephost loads libcurl and JsonCpp only with a plug-in,
// and pa-sim does not use libcurl at all, so neither has a run-time version of its own to ask.

#include <curl/curlver.h>
#include <json/version.h>

#include <string>

inline std::string VersionText(const char* program) {
    return std::string(program) + " " PA4LINE_VERSION " (pa4line)\n" +
           "built with libcurl " LIBCURL_VERSION ", JsonCpp " JSONCPP_VERSION_STRING "\n";
}
