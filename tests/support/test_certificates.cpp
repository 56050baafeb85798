/*
 * Makes one set of test certificates per process by running a script on a fresh temporary
 * directory, and removes that directory at normal exit.
 */
#include "tests/support/test_certificates.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace {

struct MadeCertificates {
    MadeCertificates() {
        char pattern[] = "/tmp/pa4line-certs-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so `pattern` has to be a writable array.
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        made.directory = pattern;
        const std::string command =
            std::string(PA_SOURCE_DIR "/scripts/make-test-certificates.sh ") + made.directory;
        if (std::system(command.c_str()) != 0) {
            throw std::runtime_error("cannot make test certificates: " + command);
        }
    }
    ~MadeCertificates() {
        std::error_code ignored;
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        std::filesystem::remove_all(made.directory, ignored);
    }
    TestCertificates made;
};

}  // namespace

const TestCertificates& Certificates() {
    // Made on the first call, even with several threads calling; if that throws, the next call
    // tries again.
    static const MadeCertificates certificates;
    return certificates.made;
}
