/*
 * Keeps the manifests' servers and streamed files and answers which server a file should be
 * fetched from. Servers are drawn at random in proportion to the weight their time slots give for
 * the local minute of day. A fetch begins with that draw, asks for its retry count by URL and
 * reports a failure by URL, which can take the server out of later draws. The maps, use counts and
 * random seed are shared, so they are used under one lock, and lookups return copies.
 */
#include "archive/streaming/Manifest.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "archive/streaming/PathIds.h"

namespace Quillmar::Streaming {

namespace {

constexpr std::size_t kMaxCandidates = 5;

std::optional<std::int32_t> Decimal(std::string_view value) {
    const std::string text(value);
    char* end = nullptr;
    const long number = std::strtol(text.c_str(), &end, 10);
    // A value that does not start with a number is refused, while "12x" gives 12.
    if (end == text.c_str()) return std::nullopt;
    return static_cast<std::int32_t>(number);
}

std::int32_t LocalMinuteOfDay() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_hour * 60 + local.tm_min;
}

}  // namespace

ManifestRandomNumberGenerator::ManifestRandomNumberGenerator() : seed_(static_cast<unsigned>(std::time(nullptr))) {}

std::uint32_t ManifestRandomNumberGenerator::Below(std::uint32_t n) {
    // n must not be 0. rand_r advances seed_ with each draw, so ChooseLocation's lock guards the
    // generator too.
    return static_cast<std::uint32_t>(rand_r(&seed_)) % n;
}

namespace Manifests {

bool ManifestItem::SetKey(std::string_view, std::string_view) { return false; }

std::optional<std::int32_t> ParseTimeOfDay(std::string_view text) {
    const std::string copy(text);
    int hour = 0, minute = 0;
    // "8:30" gives 510; text after the minutes is ignored.
    if (std::sscanf(copy.c_str(), "%d:%d", &hour, &minute) != 2 || hour < 0 || hour > 23 || minute < 0 || minute > 59)
        return std::nullopt;
    return hour * 60 + minute;
}

// A server starts with weight 100 from midnight on, so it can be chosen at any minute of the day
// until further slots change that.
ServerItem::ServerItem() { AddTimeSlot("0:00", 100); }

bool ServerItem::SetKey(std::string_view key, std::string_view value) {
    if (key == "location") {
        location = value;
        return true;
    }
    if (key == "timeslotid") {
        timeSlotIds.emplace_back(value);
        return true;
    }
    if (key == "maxretry" || key == "candeactivate") {
        const std::optional<std::int32_t> number = Decimal(value);
        if (!number) return false;
        (key == "maxretry" ? maxRetry : canDeactivate) = *number;
        return true;
    }
    return false;
}

bool ServerItem::AddTimeSlot(std::string_view start, std::int32_t weight) {
    const std::optional<std::int32_t> minute = ParseTimeOfDay(start);
    if (!minute) return false;
    timeSlots.push_back({*minute, weight});
    return true;
}

std::int32_t ServerItem::WeightAt(std::int32_t minuteOfDay) const {
    if (!active) return 0;
    std::int32_t weight = 0;
    // The last matching slot in list order wins, not the one with the latest start, so slots
    // belong in ascending order. With 0:00 at 100 and 8:00 at 20, minute 600 gives 20.
    for (const TimeSlot& slot : timeSlots)
        if (slot.start <= minuteOfDay) weight = slot.weight;
    return weight;
}

}  // namespace Manifests

std::int32_t ManifestEntry::StreamVersionNumber() const { return Decimal(streamVersion).value_or(0); }

ManifestStore& ManifestStore::Instance() {
    static ManifestStore store;
    return store;
}

void ManifestStore::AddServer(const std::string& name, Manifests::ServerItem server) {
    std::lock_guard guard(lock_);
    // A server of the same name is replaced whole, its use count and active state included.
    servers_.insert_or_assign(name, std::move(server));
}

void ManifestStore::AddEntry(ManifestEntry entry) {
    const std::int32_t id = GetPathId(entry.path);
    std::lock_guard guard(lock_);
    entries_.insert_or_assign(id, std::move(entry));
}

std::optional<ManifestEntry> ManifestStore::Find(std::string_view path) {
    const std::int32_t id = FindPathId(path);
    std::lock_guard guard(lock_);
    const auto it = entries_.find(id);
    if (id == 0 || it == entries_.end()) return std::nullopt;
    return it->second;
}

std::vector<ManifestEntry> ManifestStore::EntriesUnder(std::string_view directory) {
    std::string prefix = NormalisePath(directory);
    // The closing slash keeps "data" from matching "database/x".
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    std::vector<ManifestEntry> under;
    std::lock_guard guard(lock_);
    for (const auto& [id, entry] : entries_)
        if (NormalisePath(entry.path).starts_with(prefix)) under.push_back(entry);
    return under;
}

std::string ManifestStore::ChooseLocation(const ManifestEntry& entry, std::optional<std::int32_t> minuteOfDay) {
    const std::int32_t minute = minuteOfDay.value_or(LocalMinuteOfDay());
    std::lock_guard guard(lock_);
    std::vector<std::pair<Manifests::ServerItem*, std::uint32_t>> candidates;  // with running sums
    std::uint32_t sum = 0;
    const auto consider = [&](Manifests::ServerItem& server) {
        const std::int32_t weight = server.WeightAt(minute);
        // Returns before sum grows, or a draw could land in a share that belongs to no candidate.
        // Once five servers are eligible, further ones are left out.
        if (weight <= 0 || candidates.size() >= kMaxCandidates) return;
        sum += static_cast<std::uint32_t>(weight);
        candidates.emplace_back(&server, sum);
    };
    if (entry.servers.empty()) {
        for (auto& [name, server] : servers_) consider(server);
    } else {
        for (const std::string& name : entry.servers) {
            const auto it = servers_.find(name);
            if (it != servers_.end()) consider(it->second);
        }
    }
    // This also keeps Below from being called with 0.
    if (candidates.empty()) return {};
    // Weights 100 and 50 give running sums 100 and 150 and a draw from 0 to 149: 0 to 99 pick the
    // first server, 100 to 149 the second.
    const std::uint32_t draw = random_.Below(sum);
    for (const auto& [server, running] : candidates) {
        if (running > draw) {
            ++server->uses;
            return server->location;
        }
    }
    return {};
}

// Takes no lock itself: its callers hold lock_ and use the pointer only while they do.
Manifests::ServerItem* ManifestStore::ServerOf(std::string_view url) {
    // The server with the longest location that starts the URL.
    Manifests::ServerItem* found = nullptr;
    for (auto& [name, server] : servers_)
        if (!server.location.empty() && url.starts_with(server.location) &&
            (found == nullptr || server.location.size() > found->location.size()))
            found = &server;
    return found;
}

std::int32_t ManifestStore::RetriesFor(std::string_view url) {
    std::lock_guard guard(lock_);
    const Manifests::ServerItem* server = ServerOf(url);
    // A URL that no server's location starts gets 2 retries.
    return server != nullptr ? server->maxRetry : 2;
}

void ManifestStore::FetchFailed(std::string_view url) {
    std::lock_guard guard(lock_);
    Manifests::ServerItem* server = ServerOf(url);
    if (server != nullptr && server->canDeactivate > 0) server->active = false;
}

void ManifestStore::Release() {
    std::lock_guard guard(lock_);
    entries_.clear();
    servers_.clear();
}

}  // namespace Quillmar::Streaming
