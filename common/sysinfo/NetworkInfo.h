#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Quillmar::App {

// One address of a network interface.
struct InterfaceAddress {
    bool up = false;
    bool running = false;
    bool loopback = false;
    int family = 0;       // AF_INET, AF_INET6, or another family
    std::string address;  // numeric text for AF_INET and AF_INET6
};

// The addresses of every interface; nullopt when the system cannot list them.
std::optional<std::vector<InterfaceAddress>> ListInterfaceAddresses();

// Offline: no interface that is up, running and not loopback has an IPv4 or
// IPv6 address.
bool IsOfflineWith(std::span<const InterfaceAddress> addresses);
// The first IPv4 address of an interface that is up and not loopback, or "0.0.0.0".
std::string LocalIpv4With(std::span<const InterfaceAddress> addresses);

// The same for this machine. IsOffline is false when the interfaces cannot be listed.
bool IsOffline();
std::string GetLocalIpAddress();

}  // namespace Quillmar::App
