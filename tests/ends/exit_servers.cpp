// The PA servers of the exit test, as a program of their own: the host program that exits
// must load nothing that sets the TLS library up before the plug-in does (the HTTP server
// library sets it up as it is loaded, with the library's exit handler), and its servers must
// not be torn down under their own threads when it exits.
//
//   ends_exit_servers plain|tls
//
// Writes three lines to stdout: the working server's address, a second server's address
// (over TLS one whose certificate has expired; plain: the working one again) and the
// certificate directory (empty when plain). Then serves until stdin closes; the working
// plain server holds every start-mic unanswered.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/mic/mic_gate.h"
#include "tests/support/http_test_server.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tls_tcp_server.h"

namespace {

// A reply that every request of the login, the polls and the commands takes as a success.
std::string AnswerToEverything() {
    const std::string body = R"({"success":true,"regappid":"app-1","token":"tok-1","result":[]})";
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

void ServeWorkingSystem(HttpTestServer& server, Gate& gate) {
    server.Reply("POST", "/auth/regappid", 200, R"({"success":true,"regappid":"app-1"})");
    server.Reply("POST", "/auth/gettoken", 200, R"({"success":true,"token":"tok-1"})");
    server.Reply("GET", "/manual/api/pa/call_stations", 200, R"({"success":true,"result":[]})");
    server.Reply("GET", "/manual/api/pa/subsystems", 200, R"({"success":true,"result":[]})");
    server.Reply("GET", "/manual/api/pa/zones", 200, R"({"success":true,"result":[]})");
    server.Handle("POST", "/manual/api/pa/start_mic",
                  [&gate](const httplib::Request&, httplib::Response& response) {
                      gate.Wait(std::chrono::milliseconds(60000));
                      response.set_content(R"({"success":true})", "application/json");
                  });
}

}  // namespace

// The servers and their connection threads are left to the process's end on purpose (below),
// which the thread sanitizer would otherwise report as threads never joined.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() {
    return "report_thread_leaks=0";
}

int main(int argc, char** argv) {
    if (argc != 2 || (std::strcmp(argv[1], "plain") != 0 && std::strcmp(argv[1], "tls") != 0)) {
        std::fprintf(stderr, "usage: %s plain|tls\n", argv[0]);
        return 2;
    }
    // Left to the process's end on purpose: no server is stopped in the middle of a request.
    Gate* gate = new Gate;
    std::string lines;
    std::string certificateDirectory;
    if (std::strcmp(argv[1], "tls") == 0) {
        const TestCertificates& certificates = Certificates();
        certificateDirectory = certificates.directory;
        auto* working =
            new TlsTcpServer({certificates.File("server.pem"), certificates.File("server.key"), ""},
                             AnswerToEverything());
        auto* expired = new TlsTcpServer(
            {certificates.File("expired.pem"), certificates.File("server.key"), ""},
            AnswerToEverything());
        lines = working->BaseAddress() + "\n" + expired->BaseAddress() + "\n";
    } else {
        auto* working = new HttpTestServer;
        ServeWorkingSystem(*working, *gate);
        lines = working->BaseAddress() + "\n" + working->BaseAddress() + "\n";
    }
    lines += certificateDirectory + "\n";
    std::fputs(lines.c_str(), stdout);
    std::fflush(stdout);

    char byte = 0;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    if (!certificateDirectory.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(certificateDirectory, ignored);
    }
    _exit(0);
}
