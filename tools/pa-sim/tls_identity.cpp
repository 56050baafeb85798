/*
 * Loads the PEM files of a TlsServerFiles into an OpenSSL context and turns the first failing step
 * into one line of error text. CheckTlsFiles runs ConfigureTlsContext on a throwaway context, so
 * both judge the files by the same steps. OpenSSL queues its errors per thread, so the queue is
 * emptied before the work starts and again once a reason is read.
 */
#include "tools/pa-sim/tls_identity.h"

#include <openssl/err.h>

namespace {

std::string OpenSslReason() {
    // Takes the oldest queued error; the later ones are dropped so that they cannot turn up in
    // another message.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown reason";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

bool Fail(const std::string& what, std::string& error) {
    error = what + ": " + OpenSslReason();
    return false;
}

// An encrypted key fails to load instead of asking for a pass phrase on the terminal.
int NoPassPhrase(char*, int, int, void*) {
    return 0;
}

}  // namespace

bool ConfigureTlsContext(SSL_CTX& context, const TlsServerFiles& files, std::string& error) {
    ERR_clear_error();
    SSL_CTX_set_default_passwd_cb(&context, &NoPassPhrase);
    if (SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION) != 1) {
        return Fail("cannot ask for TLS 1.2", error);
    }
    if (SSL_CTX_use_certificate_chain_file(&context, files.certificateFile.c_str()) != 1) {
        return Fail("--tls-cert " + files.certificateFile, error);
    }
    if (SSL_CTX_use_PrivateKey_file(&context, files.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        return Fail("--tls-key " + files.keyFile, error);
    }
    if (SSL_CTX_check_private_key(&context) != 1) {
        return Fail("--tls-key " + files.keyFile + " does not belong to --tls-cert", error);
    }
    if (!files.clientCaFile.empty()) {
        STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(files.clientCaFile.c_str());
        if (names == nullptr ||
            SSL_CTX_load_verify_locations(&context, files.clientCaFile.c_str(), nullptr) != 1) {
            // The context takes ownership of the list only in SSL_CTX_set_client_CA_list, so on
            // this path it must be freed here.
            if (names != nullptr) sk_X509_NAME_pop_free(names, X509_NAME_free);
            return Fail("--tls-client-ca " + files.clientCaFile, error);
        }
        SSL_CTX_set_client_CA_list(&context, names);
        // SSL_VERIFY_PEER alone would still accept a client that sends no certificate; the second
        // flag makes that handshake fail.
        SSL_CTX_set_verify(&context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    return true;
}

bool CheckTlsFiles(const TlsServerFiles& files, std::string& error) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) return Fail("no TLS context", error);
    const bool usable = ConfigureTlsContext(*context, files, error);
    SSL_CTX_free(context);
    return usable;
}
