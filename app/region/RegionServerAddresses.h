#pragma once
// The addresses of the publisher's regional servers: per region, the
// resolved addresses of its version host, or, when that cannot be resolved,
// built-in fallback ranges; and a random pick of an unused address of the
// user's region. Hosts and ranges are deployment configuration and empty by
// default, so nothing is looked up or picked unless a deployment names them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/description/LogSink.h"

namespace Quillmar::App {

// An IPv4 address in network byte order: a.b.c.d is a | b << 8 | c << 16 | d << 24.
using AddressWord = std::uint32_t;

constexpr AddressWord MakeAddressWord(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return AddressWord{a} | AddressWord{b} << 8 | AddressWord{c} << 16 | AddressWord{d} << 24;
}

// A fallback group: `count` consecutive addresses from `first`.
struct FallbackRange {
    std::string group;
    AddressWord first = 0;
    std::uint32_t count = 8;
};

struct RegionDefinition {
    std::string name;
    std::string resolvedGroup;  // the group the resolved addresses go to
    std::string host;           // the version host; empty: none configured
    std::vector<FallbackRange> fallbacks;
};

// The five regions in build order with their group keys; no hosts, no ranges.
std::vector<RegionDefinition> BuiltInRegions();

class RegionServerAddresses {
public:
    // Resolves a host to at most 30 addresses; false when it cannot.
    using Resolver = std::function<bool(const std::string& host, std::vector<AddressWord>& addresses)>;
    // A random number; the picks take it modulo their choices.
    using RandomSource = std::function<std::uint32_t()>;

    // Most addresses kept of one resolution.
    static constexpr std::size_t kMaxResolvedAddresses = 30;

    // Empty resolver and random source: the system's resolver and a generator
    // seeded from the system.
    explicit RegionServerAddresses(std::vector<RegionDefinition> regions = BuiltInRegions(), Resolver resolver = {},
                                   RandomSource random = {}, LogSink log = {});

    // Once: resolves every region's host (all at once, for at most `limit`;
    // a host still unresolved then counts as failed) and fills the fallback
    // groups of each region whose host failed. Later calls do nothing.
    void Build(std::chrono::milliseconds limit = std::chrono::milliseconds(2000));
    bool Built() const { return built_; }

    // Resolves the host into the region's group; logs and answers false on
    // failure.
    bool ResolveRegion(const std::string& region, const std::string& group, const std::string& host);
    // Adds `count` consecutive addresses from a.b.c.d to the group.
    void AddRange(const std::string& region, const std::string& group, AddressWord first, std::uint32_t count);

    // An address of the country's region (GB, FR, RU, DE, ES: EU; MX, US: NA;
    // otherwise the code names the region) not handed out since ClearUsed; 0
    // when the region has none left.
    AddressWord Lookup(std::string_view country);
    void ClearUsed() { used_.clear(); }

    // Region -> group -> addresses, each address once per region.
    const std::map<std::string, std::map<std::string, std::vector<AddressWord>>>& Regions() const { return regions_; }

private:
    void Store(const std::string& region, const std::string& group, const std::vector<AddressWord>& addresses);
    void LogUnresolved(const std::string& host) const;

    std::vector<RegionDefinition> definitions_;
    Resolver resolver_;
    RandomSource random_;
    LogSink log_;
    std::map<std::string, std::map<std::string, std::vector<AddressWord>>> regions_;
    std::vector<AddressWord> used_;
    bool built_ = false;
};

// The system's resolver (Quillmar::Net::ResolveHost), up to 30 addresses.
bool ResolveWithSystem(const std::string& host, std::vector<AddressWord>& addresses);

}  // namespace Quillmar::App
