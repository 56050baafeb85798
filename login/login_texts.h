#pragma once
// Log texts of the registration and the token request. The host log takes GBK text
// (code page 936), so the Chinese words and full-width colons are written as GBK bytes.

// "：" (full-width colon) is A3 BA; "失败理由" (reason for failure) is CA A7 B0 DC C0 ED D3 C9;
// "代码" (code) is B4 FA C2 EB.

// "regappid success, regappid：%s", with the masked application id.
constexpr const char kRegAppIdSuccessFormat[] = "regappid success, regappid\xA3\xBA%s";

// "RTU[%d] regappid occured error, 失败理由：%s, 代码：%d" (RTU number, message, code).
constexpr const char kRegAppIdRefusalFormat[] =
    "RTU[%d] regappid occured error, \xCA\xA7\xB0\xDC\xC0\xED\xD3\xC9\xA3\xBA%s, "
    "\xB4\xFA\xC2\xEB\xA3\xBA%d";

// "success_tokenid：%s", with the masked token.
constexpr const char kTokenSuccessFormat[] = "success_tokenid\xA3\xBA%s";

// "RTU[%d] gettoken occured error, 失败理由：%s, 代码：%d" (RTU number, message, code).
constexpr const char kTokenRefusalFormat[] =
    "RTU[%d] gettoken occured error, \xCA\xA7\xB0\xDC\xC0\xED\xD3\xC9\xA3\xBA%s, "
    "\xB4\xFA\xC2\xEB\xA3\xBA%d";

// A granted application id or token longer than kLongestSecretBytes is not stored (RTU number).
constexpr const char kRegAppIdRefusedForLengthFormat[] =
    "RTU[%d] regappid: the granted application id is longer than 4096 bytes and was refused";
constexpr const char kTokenRefusedForLengthFormat[] =
    "RTU[%d] gettoken: the granted token is longer than 4096 bytes and was refused";

// A granted token that would break its header line is not stored (RTU number).
constexpr const char kTokenRefusedForCharactersFormat[] =
    "RTU[%d] gettoken: the granted token holds control characters and was refused";
