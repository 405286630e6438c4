/*
 * Checks how a region table becomes lists of server addresses and how a country code picks one of
 * them. Build asks a resolver for each configured host and falls back to the region's address
 * ranges when that fails or takes too long; Lookup then hands out addresses that have not been
 * used since the last ClearUsed. Resolver, random source and log are passed in, so no test touches
 * the network.
 */
#include "app/region/RegionServerAddresses.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

namespace Quillmar::App {
namespace {

using namespace std::chrono_literals;

// The five regions with a host each and a fallback range per group.
std::vector<RegionDefinition> ConfiguredRegions() {
    std::vector<RegionDefinition> regions = BuiltInRegions();
    // The third octet tells regions apart and the fourth moves on by 16 for each group. With 8
    // addresses to a range none overlap: the first region's second group starts at 127.1.1.16.
    std::uint8_t third = 1;
    for (RegionDefinition& region : regions) {
        region.host = "version-" + region.name;
        std::uint8_t fourth = 0;
        // Every character of the text is a fallback group of its own, whereas resolved addresses
        // go under the whole text.
        for (char group : region.resolvedGroup) {
            region.fallbacks.push_back({std::string(1, group), MakeAddressWord(127, 1, third, fourth), 8});
            fourth += 16;
        }
        ++third;
    }
    return regions;
}

struct Logged {
    std::vector<std::string> lines;
    // The sink points back at this object, which therefore has to outlive the addresses that log
    // to it.
    LogSink Sink() {
        return [this](std::string_view line) { lines.emplace_back(line); };
    }
};

TEST(RegionServerAddresses, AddressWordsAndRanges) {
    // The first octet sits in the lowest byte, so counting up a range cannot simply add one to the
    // word.
    EXPECT_EQ(MakeAddressWord(1, 2, 3, 4), 0x04030201u);
    EXPECT_EQ(MakeAddressWord(127, 0, 0, 1), htonl(INADDR_LOOPBACK));

    RegionServerAddresses addresses(std::vector<RegionDefinition>{});
    addresses.AddRange("EU", "1", MakeAddressWord(127, 0, 0, 254), 4);
    const std::vector<AddressWord> expected = {MakeAddressWord(127, 0, 0, 254), MakeAddressWord(127, 0, 0, 255),
                                               MakeAddressWord(127, 0, 1, 0), MakeAddressWord(127, 0, 1, 1)};
    EXPECT_EQ(addresses.Regions().at("EU").at("1"), expected);
}

TEST(RegionServerAddresses, BuiltInTableLooksNothingUp) {
    // Atomic because resolvers may run on threads other than the test's.
    std::atomic<int> resolutions{0};
    Logged logged;
    RegionServerAddresses addresses(
        BuiltInRegions(),
        [&resolutions](const std::string&, std::vector<AddressWord>&) {
            ++resolutions;
            return false;
        },
        {}, logged.Sink());
    addresses.Build();
    EXPECT_TRUE(addresses.Built());
    // The built-in regions carry neither hosts nor ranges, so the build has nothing to ask and
    // every lookup ends with 0.
    EXPECT_EQ(resolutions, 0);
    EXPECT_TRUE(logged.lines.empty());
    for (const char* country : {"US", "GB", "KR", "CN", "TW"}) EXPECT_EQ(addresses.Lookup(country), 0u) << country;
}

TEST(RegionServerAddresses, UnresolvedHostsFallBackToTheirRanges) {
    Logged logged;
    std::atomic<int> resolutions{0};
    RegionServerAddresses addresses(
        ConfiguredRegions(),
        [&resolutions](const std::string&, std::vector<AddressWord>&) {
            ++resolutions;
            return false;
        },
        {}, logged.Sink());
    addresses.Build();
    addresses.Build();  // once only
    // One call for each of the five hosts, although Build ran twice.
    EXPECT_EQ(resolutions, 5);
    ASSERT_EQ(logged.lines.size(), 5u);
    // Compared as a set, so the order in which the lookups finish does not matter.
    std::set<std::string> lines(logged.lines.begin(), logged.lines.end());
    EXPECT_EQ(lines.count("User's computer cannot find IP address for version-EU.  User's Internet connection may "
                          "not be working.\n"),
              1u);
    const auto& regions = addresses.Regions();
    // These sizes count groups, not addresses: one for each character of the region's resolved
    // group.
    EXPECT_EQ(regions.at("NA").size(), 3u);
    EXPECT_EQ(regions.at("EU").size(), 2u);
    EXPECT_EQ(regions.at("KR").size(), 2u);
    EXPECT_EQ(regions.at("CN").size(), 3u);
    EXPECT_EQ(regions.at("TW").size(), 1u);
}

TEST(RegionServerAddresses, ResolvedAddressesGoToTheRegionsGroup) {
    RegionServerAddresses addresses(ConfiguredRegions(),
                                    [](const std::string& host, std::vector<AddressWord>& found) {
                                        if (host != "version-KR") return false;
                                        for (std::uint8_t i = 0; i < 40; ++i)
                                            found.push_back(MakeAddressWord(127, 9, 0, i));
                                        return true;
                                    },
                                    {}, {});
    addresses.Build();
    // KR's fallback ranges would have made two groups, "1" and "2". A single "12" shows they are
    // left out once the host resolves.
    ASSERT_EQ(addresses.Regions().at("KR").size(), 1u);
    // The resolver offers 40 addresses, and the list is cut at the maximum.
    EXPECT_EQ(addresses.Regions().at("KR").at("12").size(), RegionServerAddresses::kMaxResolvedAddresses);
}

TEST(RegionServerAddresses, CountriesPickTheirRegion) {
    std::vector<RegionDefinition> regions = BuiltInRegions();
    std::uint8_t third = 1;
    // With one address per region, numbered in table order, the address that comes back names the
    // region that was picked.
    for (RegionDefinition& region : regions) region.fallbacks.push_back({"1", MakeAddressWord(127, 2, third++, 0), 1});
    RegionServerAddresses addresses(regions);
    addresses.Build();
    struct Case {
        const char* country;
        AddressWord address;
    };
    // Several countries share a region, such as GB, DE and RU; an unmapped or empty code gives 0.
    const Case cases[] = {
        {"US", MakeAddressWord(127, 2, 1, 0)},
        {"MX", MakeAddressWord(127, 2, 1, 0)},
        {"GB", MakeAddressWord(127, 2, 2, 0)},
        {"DE", MakeAddressWord(127, 2, 2, 0)},
        {"RU", MakeAddressWord(127, 2, 2, 0)},
        {"KR", MakeAddressWord(127, 2, 3, 0)},
        {"CN", MakeAddressWord(127, 2, 4, 0)},
        {"TW", MakeAddressWord(127, 2, 5, 0)},
        {"BR", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        // Needed because a region's only address counts as used after the first lookup, so DE
        // after GB would get 0.
        addresses.ClearUsed();
        EXPECT_EQ(addresses.Lookup(c.country), c.address) << c.country;
    }
}

// Repeated addresses are kept once, so that a pick loop that wants a fresh
// address ends; with every address used the answer is 0.
TEST(RegionServerAddresses, RepeatsAndAnExhaustedListEndThePicks) {
    const AddressWord a = MakeAddressWord(127, 3, 0, 1);
    const AddressWord b = MakeAddressWord(127, 3, 0, 2);
    std::vector<RegionDefinition> regions = {{"EU", "13", "version-EU", {{"1", a, 1}}}};
    // A random source stuck at 0 keeps proposing the same entry, yet the second pick must still
    // reach the other address. The second round uses the default source.
    for (bool constantRandom : {true, false}) {
        RegionServerAddresses addresses(
            regions,
            [a, b](const std::string&, std::vector<AddressWord>& found) {
                found = {a, a, b, a, b};
                return true;
            },
            constantRandom ? RegionServerAddresses::RandomSource([] { return 0u; })
                           : RegionServerAddresses::RandomSource{});
        addresses.Build();
        EXPECT_EQ(addresses.Regions().at("EU").at("13"), (std::vector<AddressWord>{a, b}));
        // Both countries belong to EU, so the two picks use up its list; which one comes first is
        // left open.
        std::set<AddressWord> picked = {addresses.Lookup("GB"), addresses.Lookup("FR")};
        EXPECT_EQ(picked, (std::set<AddressWord>{a, b}));
        // Nothing unused is left for a third pick.
        EXPECT_EQ(addresses.Lookup("ES"), 0u);
        addresses.ClearUsed();
        EXPECT_NE(addresses.Lookup("ES"), 0u);
    }
}

// A resolver that does not answer in time counts as failed; start-up does
// not wait for it.
TEST(RegionServerAddresses, ASlowResolverDoesNotHoldTheBuild) {
    // Shared with the resolver's thread, which ends after the test.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    // Captured by value in the resolver, so the gate lives as long as whichever thread lets go of
    // it last.
    auto gate = std::make_shared<Gate>();
    Logged logged;
    std::vector<RegionDefinition> regions = {{"TW", "2", "version-TW", {{"2", MakeAddressWord(127, 4, 0, 0), 8}}}};
    RegionServerAddresses addresses(
        regions,
        [gate](const std::string&, std::vector<AddressWord>& found) {
            std::unique_lock lock(gate->mutex);
            // Waits until the test opens the gate. The 10 s cap lets the thread end even if that
            // never happens.
            gate->opened.wait_for(lock, 10s, [&] { return gate->open; });
            found = {MakeAddressWord(127, 5, 0, 0)};
            return true;
        },
        {}, logged.Sink());
    const auto start = std::chrono::steady_clock::now();
    addresses.Build(200ms);
    // Leaves slow machines ample room over the 200 ms limit, yet stays far below the resolver's 10
    // s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(logged.lines.size(), 1u);
    // The eight fallback addresses are in place, not the single one that the resolver would
    // deliver later.
    EXPECT_EQ(addresses.Regions().at("TW").at("2").size(), 8u);
    {
        std::lock_guard lock(gate->mutex);
        // Set under the mutex, so the waiting thread cannot miss the change between testing the
        // flag and going to sleep.
        gate->open = true;
    }
    gate->opened.notify_all();
}

}  // namespace
}  // namespace Quillmar::App
