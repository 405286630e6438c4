/*
 * Writes an nginx configuration into the test's folder, starts nginx on it and waits until its
 * port accepts connections, all within the constructor. Logs, the pid file and temporary files go
 * below folder_, next to the served root_. When no attempt succeeds, process_ stays null, which
 * Started reports, and ErrorLog joins nginx's own log with what it printed.
 */
#include "tests/support/Nginx.h"

#include "tests/support/WholeFile.h"

namespace Quillmar::Testing {

namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";

std::string Configuration(const std::filesystem::path& folder, const std::filesystem::path& root, std::uint16_t port,
                          std::string_view serverDirectives, const Nginx::Tls* tls, std::string_view httpDirectives) {
    const std::string prefix = folder.string();
    std::string text;
    // With one process in the foreground, the id ServerProcess holds is the one that serves, so
    // its signals and waits reach nginx itself.
    text += "daemon off;\nmaster_process off;\nworker_processes 1;\n";
    text += "pid " + prefix + "/nginx.pid;\n";
    text += "error_log " + prefix + "/error.log info;\n";
    text += "events { worker_connections 64; }\n";
    text += "http {\n";
    text += "  access_log " + prefix + "/access.log;\n";
    // The built-in defaults of these paths may lie outside the test's folder.
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        text += std::string("  ") + kind + "_temp_path " + prefix + "/temp-" + kind + ";\n";
    text += "  default_type application/octet-stream;\n";
    text += std::string(httpDirectives) + "\n";
    text += "  server {\n";
    text += "    listen 127.0.0.1:" + std::to_string(port) + (tls ? " ssl" : "") + ";\n";
    text += "    server_name localhost;\n";
    text += "    root " + root.string() + ";\n";
    if (tls) {
        text += "    ssl_certificate " + tls->certificate.string() + ";\n";
        text += "    ssl_certificate_key " + tls->key.string() + ";\n";
    }
    text += std::string(serverDirectives);
    // The leading newline keeps a comment at the end of serverDirectives from swallowing the
    // closing brace.
    text += "\n  }\n}\n";
    return text;
}

}  // namespace

Nginx::Nginx(const std::filesystem::path& folder, std::string_view serverDirectives, const Tls* tls,
             std::string_view httpDirectives)
    : folder_(folder / "nginx"), root_(folder / "nginx" / "www"), scheme_(tls ? "https" : "http") {
    std::filesystem::create_directories(root_);
    // Another program may take the chosen port before nginx binds it: try a
    // few ports.
    for (int attempt = 0; attempt < 5 && !process_; ++attempt) {
        port_ = FreeLoopbackPort();
        const std::filesystem::path config = folder_ / "nginx.conf";
        WriteWholeFile(config, Configuration(folder_, root_, port_, serverDirectives, tls, httpDirectives));
        auto process = std::make_unique<ServerProcess>(
            std::vector<std::string>{kNginx, "-p", folder_.string(), "-e", (folder_ / "error.log").string(), "-c",
                                     config.string()},
            folder_ / "output.log");
        // On failure the local process is destroyed at the end of the round, which stops it before
        // the next round rewrites the configuration with a new port.
        if (process->WaitForPort(port_)) process_ = std::move(process);
    }
}

std::string Nginx::Url(std::string_view path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string Nginx::ErrorLog() const {
    return ReadWholeFile(folder_ / "error.log") + ReadWholeFile(folder_ / "output.log");
}

}  // namespace Quillmar::Testing
