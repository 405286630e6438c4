/*
 * Collects server addresses by region and group, and hands out ones not yet used. Build fills the
 * table from the hosts' answers, or from the fallback ranges where a host gives none;
 * ResolveRegion and AddRange add to it directly. These paths all end in Store, which keeps an
 * address from appearing twice in a region. Lookup then maps a country to its region, picks from
 * that table and remembers the pick until ClearUsed. Build has to run first for the configured
 * hosts and ranges to be found.
 */
#include "app/region/RegionServerAddresses.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include <arpa/inet.h>

#include "core/net/Net.h"

namespace Quillmar::App {

namespace {

// Random picks that keep landing on used addresses give up after this many
// tries and take the first unused address in order.
constexpr int kRandomPicks = 32;

// The comparison is case-sensitive, and a code outside both lists is returned as it came: "KR"
// gives "KR". The result may view the caller's text, so it must not outlive it.
std::string_view RegionOfCountry(std::string_view country) {
    for (std::string_view eu : {"GB", "FR", "RU", "DE", "ES"})
        if (country == eu) return "EU";
    if (country == "MX" || country == "US") return "NA";
    return country;
}

// The answers of one Build's resolutions. Shared with the resolver threads,
// which may outlive the wait.
struct Resolutions {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t pending = 0;
    std::vector<bool> resolved;
    std::vector<std::vector<AddressWord>> addresses;
};

}  // namespace

std::vector<RegionDefinition> BuiltInRegions() {
    return {
        {"NA", "123", "", {}}, {"EU", "13", "", {}}, {"KR", "12", "", {}}, {"CN", "123", "", {}}, {"TW", "2", "", {}},
    };
}

bool ResolveWithSystem(const std::string& host, std::vector<AddressWord>& addresses) {
    Net::SocketAddress records[RegionServerAddresses::kMaxResolvedAddresses];
    // Goes in as the room in the array and comes back as the number of records filled.
    std::int32_t count = static_cast<std::int32_t>(RegionServerAddresses::kMaxResolvedAddresses);
    if (!Net::ResolveHost(host.c_str(), records, count)) return false;
    addresses.clear();
    // The socket address already holds network byte order, which is what AddressWord uses.
    for (std::int32_t i = 0; i < count; ++i) addresses.push_back(records[i].sin_addr.s_addr);
    return true;
}

RegionServerAddresses::RegionServerAddresses(std::vector<RegionDefinition> regions, Resolver resolver,
                                             RandomSource random, LogSink log)
    : definitions_(std::move(regions)),
      resolver_(std::move(resolver)),
      random_(std::move(random)),
      log_(std::move(log)) {
    if (!resolver_) resolver_ = ResolveWithSystem;
    if (!random_) {
        // Copies of a std::function copy what it captures; through the shared pointer they all
        // advance one generator instead of repeating the same numbers.
        auto generator = std::make_shared<std::mt19937>(std::random_device{}());
        random_ = [generator] { return static_cast<std::uint32_t>((*generator)()); };
    }
}

void RegionServerAddresses::Build(std::chrono::milliseconds limit) {
    if (built_) return;
    // Every host at once on a thread of its own: an offline resolver can take
    // long for each, and start-up waits for none longer than the limit.
    auto answers = std::make_shared<Resolutions>();
    // A host that is empty, gets no thread or answers too late keeps this false, and so ends up
    // with its region's fallbacks.
    answers->resolved.assign(definitions_.size(), false);
    answers->addresses.resize(definitions_.size());
    // Held until the wait, so that no answer comes before it is counted.
    std::unique_lock lock(answers->mutex);
    for (std::size_t i = 0; i < definitions_.size(); ++i) {
        if (definitions_[i].host.empty()) continue;
        try {
            // The thread owns copies of the host and the resolver and a share of the answers. It
            // must not capture this object, which may be gone when a slow answer arrives.
            std::thread([answers, i, host = definitions_[i].host, resolver = resolver_] {
                std::vector<AddressWord> found;
                const bool ok = resolver(host, found);
                // A resolver handed in from outside may return more than the limit.
                if (found.size() > kMaxResolvedAddresses) found.resize(kMaxResolvedAddresses);
                // The lock covers the flags too: vector<bool> packs several into one word, so even
                // writes to different indexes would collide.
                std::lock_guard answered(answers->mutex);
                answers->resolved[i] = ok;
                answers->addresses[i] = std::move(found);
                --answers->pending;
                answers->changed.notify_all();
            }).detach();
            // Counted only once the thread exists; a failed start would otherwise leave the wait
            // running to its limit.
            ++answers->pending;
        } catch (const std::system_error&) {
            // No thread: the host counts as unresolved.
        }
    }
    // The wait releases the mutex, which lets the threads store their answers. With no thread
    // started, pending is 0 and it returns at once.
    answers->changed.wait_for(lock, limit, [&] { return answers->pending == 0; });
    // Copied under the lock, since late threads may still write to the shared answers while the
    // loop below reads.
    const std::vector<bool> resolved = answers->resolved;
    const std::vector<std::vector<AddressWord>> addresses = answers->addresses;
    lock.unlock();

    for (std::size_t i = 0; i < definitions_.size(); ++i) {
        const RegionDefinition& region = definitions_[i];
        if (resolved[i] && !addresses[i].empty()) {
            Store(region.name, region.resolvedGroup, addresses[i]);
            continue;
        }
        // A region without a host takes its fallbacks silently; only a configured host that failed
        // is logged.
        if (!region.host.empty()) LogUnresolved(region.host);
        for (const FallbackRange& range : region.fallbacks)
            AddRange(region.name, range.group, range.first, range.count);
    }
    built_ = true;
}

// Runs the resolver on the calling thread and with no time limit, unlike Build. An answer without
// addresses counts as failure, and an empty host fails without a log line.
bool RegionServerAddresses::ResolveRegion(const std::string& region, const std::string& group,
                                          const std::string& host) {
    std::vector<AddressWord> addresses;
    if (host.empty() || !resolver_(host, addresses) || addresses.empty()) {
        if (!host.empty()) LogUnresolved(host);
        return false;
    }
    if (addresses.size() > kMaxResolvedAddresses) addresses.resize(kMaxResolvedAddresses);
    Store(region, group, addresses);
    return true;
}

void RegionServerAddresses::AddRange(const std::string& region, const std::string& group, AddressWord first,
                                     std::uint32_t count) {
    std::vector<AddressWord> addresses;
    // Counting needs host byte order, so that the carry passes into the next octet: three
    // addresses from one ending in .254 end in .254, .255 and then .0 of the following block.
    const std::uint32_t start = ntohl(first);
    for (std::uint32_t i = 0; i < count; ++i) addresses.push_back(htonl(start + i));
    Store(region, group, addresses);
}

void RegionServerAddresses::Store(const std::string& region, const std::string& group,
                                  const std::vector<AddressWord>& addresses) {
    auto& groups = regions_[region];
    // Searches every group of the region, so an address stays in the group that got it first. It
    // reads the live lists, so a repeat within the same input is caught as well.
    auto known = [&groups](AddressWord address) {
        for (const auto& [name, list] : groups)
            if (std::find(list.begin(), list.end(), address) != list.end()) return true;
        return false;
    };
    for (AddressWord address : addresses)
        if (!known(address)) groups[group].push_back(address);
}

AddressWord RegionServerAddresses::Lookup(std::string_view country) {
    auto found = regions_.find(std::string(RegionOfCountry(country)));
    if (found == regions_.end() || found->second.empty()) return 0;
    std::vector<const std::vector<AddressWord>*> groups;
    std::size_t total = 0;
    for (const auto& [name, list] : found->second) {
        // The picks below take a remainder by the list size, which must not be zero.
        if (list.empty()) continue;
        groups.push_back(&list);
        total += list.size();
    }
    if (groups.empty() || used_.size() >= total) return 0;

    auto isUsed = [this](AddressWord address) { return std::find(used_.begin(), used_.end(), address) != used_.end(); };
    for (int attempt = 0; attempt < kRandomPicks; ++attempt) {
        // The group is drawn first, then the address, so small groups weigh more: with groups of
        // 30 and 8, an address has a chance of about 1 in 60 in the first and 1 in 16 in the
        // second.
        const std::vector<AddressWord>& group = *groups[random_() % groups.size()];
        const AddressWord address = group[random_() % group.size()];
        if (!isUsed(address)) {
            used_.push_back(address);
            return address;
        }
    }
    // Goes through the groups in the order of their names, and through each in the order its
    // addresses were stored.
    for (const std::vector<AddressWord>* group : groups)
        for (AddressWord address : *group)
            if (!isUsed(address)) {
                used_.push_back(address);
                return address;
            }
    return 0;
}

void RegionServerAddresses::LogUnresolved(const std::string& host) const {
    LogLine(log_, "User's computer cannot find IP address for " + host +
                      ".  User's Internet connection may not be working.\n");
}

}  // namespace Quillmar::App
