/*
 * Asks libcurl at run time for its built-in default certificate file.
 */
#include "http/system_trust_store.h"

#include <curl/curl.h>

std::string SystemTrustStorePath() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info != nullptr && info->cainfo != nullptr ? info->cainfo : "";
}
