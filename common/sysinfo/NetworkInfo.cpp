/*
 * Takes a snapshot of the interface addresses and answers two questions from it: is the machine
 * offline, and what is its IPv4 address. The With functions work on a given list and make no
 * system calls; the plain ones fetch a fresh list on every call.
 */
#include "common/sysinfo/NetworkInfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace Quillmar::App {
namespace {

bool IsInternetFamily(int family) { return family == AF_INET || family == AF_INET6; }

std::string NumericAddress(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (address->sa_family == AF_INET)
        raw = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    else if (address->sa_family == AF_INET6)
        raw = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    // Other address families leave raw null and yield an empty text.
    if (raw == nullptr || ::inet_ntop(address->sa_family, raw, text, sizeof text) == nullptr) return {};
    return text;
}

}  // namespace

std::optional<std::vector<InterfaceAddress>> ListInterfaceAddresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::vector<InterfaceAddress> addresses;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs may report an interface without an address, and the family is read through
        // this pointer below.
        if (entry->ifa_addr == nullptr) continue;
        InterfaceAddress address;
        address.up = (entry->ifa_flags & IFF_UP) != 0;
        address.running = (entry->ifa_flags & IFF_RUNNING) != 0;
        address.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        address.family = entry->ifa_addr->sa_family;
        address.address = NumericAddress(entry->ifa_addr);
        addresses.push_back(std::move(address));
    }
    ::freeifaddrs(list);
    // An empty list is still an answer and counts as offline, unlike nullopt.
    return addresses;
}

bool IsOfflineWith(std::span<const InterfaceAddress> addresses) {
    for (const InterfaceAddress& address : addresses)
        if (address.up && address.running && !address.loopback && IsInternetFamily(address.family)) return false;
    return true;
}

// Unlike the offline test, this does not require the running flag, so an address can be returned
// while IsOffline is true.
std::string LocalIpv4With(std::span<const InterfaceAddress> addresses) {
    for (const InterfaceAddress& address : addresses)
        if (address.up && !address.loopback && address.family == AF_INET && !address.address.empty())
            return address.address;
    return "0.0.0.0";
}

bool IsOffline() {
    const auto addresses = ListInterfaceAddresses();
    return addresses && IsOfflineWith(*addresses);
}

std::string GetLocalIpAddress() {
    const auto addresses = ListInterfaceAddresses();
    return addresses ? LocalIpv4With(*addresses) : "0.0.0.0";
}

}  // namespace Quillmar::App
