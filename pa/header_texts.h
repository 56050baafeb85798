#pragma once
// Extra header texts that every request of the system carries.

#include <string>

// Registration and token request.
constexpr const char kPlainHeaders[] = "Content-Type:application/json\r\n";

// Directory polls and microphone requests. Built as a growing text, so a token of any length
// is sent whole and nothing is written past a fixed buffer. A token of blanks only goes out
// as "AccessTokenThird:" without the blanks, which libcurl cannot send (LibraryFormOf in
// http/build_transfer.cpp).
inline std::string TokenHeaders(const std::string& token) {
    return "Content-Type:application/json\r\nAccessTokenThird:" + token + "\r\n";
}
