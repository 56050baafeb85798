#pragma once
// The TLS side of an HTTPS transfer.

#include <curl/curl.h>

#include "http/tls_settings.h"

// TLS 1.2 at least, the checks `tls` asks for, the trusted store parsed at Init and the client
// certificate from memory only (nothing from the system's certificate paths, no file read
// during the exchange). libcurl refers to the store and the PEM texts of `tls` without copying
// them, so `tls` must outlive `easy`. libcurl's words for a failure go to `errorBuffer`
// (CURL_ERROR_SIZE bytes). Returns false when libcurl refuses an option.
bool SetTlsOptions(CURL* easy, const TlsSettings& tls, char* errorBuffer);
