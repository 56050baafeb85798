#include "runtime/transfer_library.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <mutex>

void InitialiseTransferLibrary() {
    static std::once_flag once;
    try {
        std::call_once(once, [] {
            // Only the first set-up of the process decides whether the TLS library registers
            // its exit handler, so ours comes before libcurl's, which asks for the handler.
            // libcurl then adds what it needs (configuration, engines) to the same state.
            OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
            curl_global_init(CURL_GLOBAL_DEFAULT);
        });
    } catch (...) {
    }
}
