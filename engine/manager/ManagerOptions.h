#pragma once
// How the download manager is connected to the rest of the program. Free of
// the torrent library's types, so that the application can fill it.

#include "common/config/SettingsReader.h"
#include "engine/api/StatusTexts.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Engine {

// How the session meets the network. The defaults are the program's; tests
// keep everything on the loopback interface.
struct SessionNetworkOptions {
    // Interfaces the session listens on once the download loop starts.
    std::vector<std::string> listenAddresses = {"0.0.0.0", "[::]"};
    bool portMapping = true;     // UPnP and NAT-PMP
    bool localDiscovery = true;  // local service discovery
    // Peers that share one address (several players behind one router, or
    // several downloaders on one machine) are each their own peer. With one
    // connection per address, the library keeps a single peer list entry per
    // address, so a second downloader of the same torrent on this machine can
    // stand in for the seeder and both wait forever.
    bool multipleConnectionsPerIp = true;
};

struct ManagerOptions {
    // Null: the process configuration.
    const Quillmar::App::SettingsReader* config = nullptr;
    // Receives the downloader log's texts exactly as written (a text without
    // "\n" has no line end). Null: nothing is logged.
    std::function<void(std::string_view)> log;
    // Null: the status record's text slots stay empty.
    std::shared_ptr<const StatusTexts> texts;
    SessionNetworkOptions network;
    // Null: the machine's own answers (no usable network interface; the first
    // IPv4 address).
    std::function<bool()> isOffline;
    std::function<std::string()> localAddress;
    // The wait before our tracker client asks again once every tracker
    // failed; it doubles with each further failed round, up to a minute.
    std::chrono::milliseconds trackerRetry{5000};
};

}  // namespace Engine
