#pragma once
// The host's ini reader as other hosts have it: a program linked with rule_reader.cpp has this
// IniReader in place of the stand-in framework's, with the rules that the test chooses, and a
// record of every ReadString call. For one test thread at a time.

#include <functional>
#include <string>
#include <vector>

enum class ReaderRule {
    kFirstMatch,      // the first "key = value" of the section counts
    kLastMatch,       // the last one counts
    kCanonicalPath,   // the path is made canonical (realpath) before the file is opened
    kJoinsRepeats,    // every value of a repeated key, joined by ","
    kEmptyIsDefault,  // an empty value is answered with the default
    kCachesByPath,    // the first reading of a path is kept and answers every later one
};

struct ReaderCall {
    std::string section;
    std::string key;
    std::string path;
    std::string defaultValue;
};

// The rules of every later reading (kFirstMatch until set); forgets what kCachesByPath kept.
void UseReaderRule(ReaderRule rule);
// The next `times` calls for `key` (null: any key) cannot open the file: they answer the
// default and leave `error` in errno (0: errno as it was).
void FailReadings(const char* key, int times, int error);
// Runs once, when the next reader is destroyed.
void OnNextReaderDestroyed(std::function<void()> action);
std::vector<ReaderCall> ReaderCalls();  // since the last ForgetReaderCalls
void ForgetReaderCalls();
