/*
 * Writes a tinyproxy configuration for a freshly chosen port, starts the proxy on it and keeps the
 * process once the port accepts connections; after five failed rounds process_ stays empty.
 */
#include "tests/support/TinyProxy.h"

#include "tests/support/WholeFile.h"

namespace Quillmar::Testing {

TinyProxy::TinyProxy(const std::filesystem::path& folder) {
    const std::filesystem::path home = folder / "tinyproxy";
    home_ = home;
    std::filesystem::create_directories(home);
    for (int attempt = 0; attempt < 5 && !process_; ++attempt) {
        port_ = FreeLoopbackPort();
        const std::filesystem::path config = home / "tinyproxy.conf";
        WriteWholeFile(config, "Port " + std::to_string(port_) +
                                   "\nListen 127.0.0.1\nTimeout 10\nMaxClients 8\nAllow 127.0.0.1\nLogLevel Info\n");
        // With -d tinyproxy stays in the foreground, so ServerProcess can signal and reap it, and
        // its messages land in output.log, which Log reads.
        auto process = std::make_unique<ServerProcess>(
            std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", config.string()}, home / "output.log");
        if (process->WaitForPort(port_)) process_ = std::move(process);
    }
}

std::string TinyProxy::Log() const { return ReadWholeFile(home_ / "output.log"); }

}  // namespace Quillmar::Testing
