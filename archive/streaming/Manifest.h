#pragma once
// Manifests of streamed content: which local paths are streamed, their size
// and stream version, where each lives on the content servers, and the
// servers with their time-of-day weights, retry counts and deactivation.
// Nothing in this program loads a manifest; the store is filled through
// AddServer and AddEntry.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Quillmar::Streaming {

class ManifestRandomNumberGenerator {
public:
    ManifestRandomNumberGenerator();  // seeded with the current time
    // A draw below n (n > 0): the C library's random number modulo n.
    std::uint32_t Below(std::uint32_t n);

private:
    unsigned seed_;
};

namespace Manifests {

class ManifestItem {
public:
    virtual ~ManifestItem() = default;
    // False for a key the record does not know.
    virtual bool SetKey(std::string_view key, std::string_view value);
};

struct TimeSlot {
    std::int32_t start = 0;  // minutes after midnight
    std::int32_t weight = 0;
};

class ServerItem final : public ManifestItem {
public:
    // One time slot from "0:00" with weight 100.
    ServerItem();
    // "location", "timeslotid", "maxretry", "candeactivate".
    bool SetKey(std::string_view key, std::string_view value) override;
    // A slot starting at "H:MM"; false when the text is no time of day.
    bool AddTimeSlot(std::string_view start, std::int32_t weight);
    // The weight of the last slot starting no later than the minute, 0 when
    // inactive or no slot has started.
    std::int32_t WeightAt(std::int32_t minuteOfDay) const;

    std::string location;  // base URL
    std::vector<std::string> timeSlotIds;
    std::vector<TimeSlot> timeSlots;
    std::uint32_t uses = 0;
    std::int32_t canDeactivate = 0;
    std::int32_t maxRetry = 5;
    bool active = true;
};

// "H:MM" (read as "%d:%d") as minutes after midnight.
std::optional<std::int32_t> ParseTimeOfDay(std::string_view text);

}  // namespace Manifests

struct ManifestEntry {
    std::string path;  // the local path, as added
    std::uint64_t dataSize = 0;
    std::string streamVersion;         // read as a decimal number
    std::string remotePath;            // joined to a server's location
    std::vector<std::string> servers;  // none: every server
    // Remote content stored in chunk files of chunkCount blocks of chunkSize
    // bytes, each block followed by its MD5 in 32 hexadecimal characters;
    // 0 for content stored as one file.
    std::uint32_t chunkSize = 0;
    std::uint32_t chunkCount = 0;

    std::int32_t StreamVersionNumber() const;
};

class ManifestStore {
public:
    // The process's store, made on first use.
    static ManifestStore& Instance();

    void AddServer(const std::string& name, Manifests::ServerItem server);
    void AddEntry(ManifestEntry entry);
    std::optional<ManifestEntry> Find(std::string_view path);
    // The entries whose paths lie under the directory (any depth).
    std::vector<ManifestEntry> EntriesUnder(std::string_view directory);

    // A server's location for the entry, chosen at random among up to five
    // servers by their weights at the time of day; empty when none has a
    // weight. The minute defaults to the local time now.
    std::string ChooseLocation(const ManifestEntry& entry, std::optional<std::int32_t> minuteOfDay = {});
    // The retry count of the server whose location starts the URL (the
    // longest such location; 2 without one).
    std::int32_t RetriesFor(std::string_view url);
    // A failed fetch: the URL's server is deactivated when it allows it.
    void FetchFailed(std::string_view url);
    // Forgets every entry and server.
    void Release();

private:
    ManifestStore() = default;
    Manifests::ServerItem* ServerOf(std::string_view url);

    std::mutex lock_;
    std::map<std::int32_t, ManifestEntry> entries_;
    std::map<std::string, Manifests::ServerItem> servers_;
    ManifestRandomNumberGenerator random_;
};

}  // namespace Quillmar::Streaming
