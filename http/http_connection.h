#pragma once
// The one transfer of an exchange: the libcurl handle, what it borrows, and the reply body
// it gathers. Belongs to the thread that runs the exchange.

#include <curl/curl.h>

#include <cstddef>
#include <string>

#include "http/tls_settings.h"
#include "runtime/transfer_engine.h"

// A reply body above this size is dropped, and the exchange then ends as one without a reply
// (by its bound): a peer must not exhaust the memory of a host that serves many RTUs. The
// parse tree of a reply may cost some eighty times its text (a list of the smallest
// elements), so this bounds what one reply costs to about 40 MiB. A long directory still
// fits: 16 zones take under 2 KB, 5,000 zones with two names about 400 KB.
constexpr size_t kMaxReplyBodyBytes = size_t{512} << 10;

// The handle, with how it may use the kept connections, is the engine's part (TransferHandle).
struct HttpConnection : TransferHandle {
    HttpConnection() = default;
    // Takes the handle off its multi handle, then frees everything; the multi handle itself
    // belongs to the caller and must outlive the connection.
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    CURLU* url = nullptr;                    // the parsed URL, read by `easy`
    curl_slist* headerLines = nullptr;       // read by `easy` until it is cleaned up
    curl_slist* resolveLines = nullptr;      // the addresses of a named host, read by `easy`
    std::string receivedBody;                // the reply body so far, at most kMaxReplyBodyBytes
    bool bodyTooLarge = false;               // the body passed the cap and the transfer was dropped
    bool https = false;                      // the transfer runs over TLS
    TlsSettings tls;                         // HTTPS only: the PEM texts `easy` refers to
    char errorBuffer[CURL_ERROR_SIZE] = {};  // libcurl's words for a failure, HTTPS only
};

// libcurl write callback: appends to the HttpConnection in `user`; past the cap it frees the
// gathered bytes and returns 0, which ends the transfer with CURLE_WRITE_ERROR.
size_t GatherReplyBody(char* data, size_t size, size_t count, void* user);
