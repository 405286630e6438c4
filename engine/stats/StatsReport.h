#pragma once
// The text of one statistics upload: a header naming the download and the
// machine, one item of transfer counters every few ticks, and a footer with
// the reason of the upload. Also the tick schedule of items and uploads.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>

namespace Quillmar::Engine::Stats {

// Which ticks make an item and which an upload: with intervals 10 and 360,
// items at ticks 1, 11, 21, ... and an upload after ticks 360, 720, ...
// An interval of 0 turns its part off.
class TickSchedule {
public:
    TickSchedule(std::uint32_t loggingInterval, std::uint32_t submitInterval)
        : loggingInterval_(loggingInterval), submitInterval_(submitInterval) {}

    struct Step {
        bool item = false;
        bool submit = false;
    };
    Step Tick();
    std::uint64_t Ticks() const { return ticks_; }

private:
    std::uint32_t loggingInterval_;
    std::uint32_t submitInterval_;
    std::uint64_t ticks_ = 0;
};

struct ReportIdentity {
    std::string localAddress;
    std::string externalAddress;
    std::string infoHash;  // 40 lower-case hexadecimal characters
    std::string osDescription;
    std::string process;
    std::string build;
    std::string fingerprint;  // the session's 20-byte peer id as it is
};

// The counters of one item.
struct ItemCounters {
    std::int64_t now = 0;         // the engine clock, in milliseconds
    std::int64_t downloaded = 0;  // every received byte, all channels
    std::int64_t uploaded = 0;    // every sent byte
    std::int64_t directPayload = 0;
    std::int64_t peers = 0;
    std::int64_t failedBytes = 0;
};

class StatsReport {
public:
    explicit StatsReport(ReportIdentity identity) : identity_(std::move(identity)) {}

    // Starts a new text with the header, stamped with the UTC time.
    void WriteHeader(std::time_t time);
    // One item; the rates are per second since the last item.
    void AppendItem(const ItemCounters& counters);
    // Closes the text with its footer and hands it over; a new one starts.
    std::string Close(std::string_view reason, std::time_t time);

    const std::string& Text() const { return text_; }
    const ReportIdentity& Identity() const { return identity_; }
    // The session learns its external address late; later headers and keys
    // name the one known then.
    void SetExternalAddress(std::string address) { identity_.externalAddress = std::move(address); }

private:
    ReportIdentity identity_;
    std::string text_;
    std::int64_t lastItemTime_ = 0;
    std::int64_t lastDownloaded_ = 0;
    std::int64_t lastUploaded_ = 0;
};

// The object key of an upload: info-hash, external and local address, the
// time stamp and the Base64 MD5 of the body, joined with "-".
std::string ReportKey(const ReportIdentity& identity, std::time_t time, std::string_view body);

}  // namespace Quillmar::Engine::Stats
