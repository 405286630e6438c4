/*
 * Turns the session's traffic counters into periodic report items and uploads. While logging runs,
 * on_tick asks the session for its statistics, on_alert keeps the latest answer in figures_, and
 * Tick converts the elapsed clock time into 100 ms steps that append items or submit the text.
 * start_logging must come first, since it sets up the schedule, report and uploader; submit_now
 * sends a last report and stops the ticking. Tick, AppendItem and Submit expect their caller to
 * hold mutex_.
 */
#include "engine/stats/quillmar_stats_logger.h"

#include <libtorrent/alert_types.hpp>
#include <libtorrent/session_stats.hpp>
#include <libtorrent/settings_pack.hpp>

#include <algorithm>
#include <array>
#include <ctime>
#include <utility>

#include "core/time/Clock.h"

namespace lt = libtorrent;

namespace Quillmar::Engine::Stats {

namespace {

// The session's counters an item sums up: every received (sent) byte of the
// peer connections, their IP overhead, the trackers and the DHT.
struct MetricIndexes {
    std::array<int, 4> received;
    std::array<int, 4> sent;
    int peers;
    int failed;
};

// The names are looked up once, at the first call. A name the library does not know gives -1,
// which Counter reads as 0.
const MetricIndexes& Metrics() {
    static const MetricIndexes indexes{
        {lt::find_metric_idx("net.recv_bytes"), lt::find_metric_idx("net.recv_ip_overhead_bytes"),
         lt::find_metric_idx("net.recv_tracker_bytes"), lt::find_metric_idx("dht.dht_bytes_in")},
        {lt::find_metric_idx("net.sent_bytes"), lt::find_metric_idx("net.sent_ip_overhead_bytes"),
         lt::find_metric_idx("net.sent_tracker_bytes"), lt::find_metric_idx("dht.dht_bytes_out")},
        lt::find_metric_idx("peer.num_peers_connected"),
        lt::find_metric_idx("net.recv_failed_bytes"),
    };
    return indexes;
}

std::int64_t Counter(lt::span<std::int64_t const> counters, int index) {
    return index >= 0 && index < counters.size() ? counters[index] : 0;
}

std::string LowerHex(const lt::sha1_hash& hash) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const char byte : hash) {
        text += kDigits[(static_cast<unsigned char>(byte) >> 4) & 0xf];
        text += kDigits[static_cast<unsigned char>(byte) & 0xf];
    }
    return text;
}

std::int64_t EngineClock() { return static_cast<std::int64_t>(Time::GetMilliseconds()); }

}  // namespace

// storageHost_ is copied from settings_ because the parameter has been moved from by then, so
// settings_ must stay declared before it.
quillmar_stats_logger::quillmar_stats_logger(Settings settings, std::shared_ptr<LogCallback> log, Clock clock)
    : settings_(std::move(settings)),
      log_(std::move(log)),
      clock_(clock ? std::move(clock) : Clock(EngineClock)),
      storageHost_(settings_.storageHost) {}

lt::feature_flags_t quillmar_stats_logger::implemented_features() {
    return lt::plugin::tick_feature | lt::plugin::alert_feature;
}

void quillmar_stats_logger::added(lt::session_handle const& session) {
    std::lock_guard lock(mutex_);
    session_ = session;
}

void quillmar_stats_logger::on_alert(lt::alert const* alert) {
    if (const auto* stats = lt::alert_cast<lt::session_stats_alert>(alert)) {
        const lt::span<std::int64_t const> counters = stats->counters();
        const MetricIndexes& metrics = Metrics();
        SessionFigures figures;
        // The counters are running totals, so the sums replace the old figures and are not added
        // to them.
        for (int index : metrics.received) figures.downloaded += Counter(counters, index);
        for (int index : metrics.sent) figures.uploaded += Counter(counters, index);
        figures.peers = Counter(counters, metrics.peers);
        figures.failedBytes = Counter(counters, metrics.failed);
        std::lock_guard lock(mutex_);
        figures_ = figures;
    } else if (const auto* external = lt::alert_cast<lt::external_ip_alert>(alert)) {
        std::string address = external->external_address.to_string();
        std::lock_guard lock(mutex_);
        externalAddress_ = address;
        if (report_) report_->SetExternalAddress(std::move(address));
    }
}

void quillmar_stats_logger::on_tick() {
    lt::session_handle session;
    {
        std::lock_guard lock(mutex_);
        if (!running_) return;
        session = session_;
    }
    // The counters arrive as an alert (on this thread, before the call
    // returns, or soon after); the lock is not held meanwhile.
    if (session.is_valid()) session.post_session_stats();
    const std::int64_t now = clock_();
    std::lock_guard lock(mutex_);
    // submit_now may have ended logging while the lock was free, so the flag is asked again.
    if (running_) Tick(now);
}

void quillmar_stats_logger::Tick(std::int64_t now) {
    // The clock was read before the lock was taken, so a restart in between can put origin_ after
    // now; that counts as 0 ticks. With origin_ 0, a now of 1050 makes 10 ticks due.
    std::uint64_t due = static_cast<std::uint64_t>(std::max<std::int64_t>(0, now - origin_) / kTickMilliseconds);
    const std::uint64_t done = schedule_->Ticks();
    if (due > done + kMaxTicksPerCall) {
        // Time that was not ticked is dropped.
        origin_ += static_cast<std::int64_t>(due - done - kMaxTicksPerCall) * kTickMilliseconds;
        due = done + kMaxTicksPerCall;
    }
    while (schedule_->Ticks() < due) {
        const TickSchedule::Step step = schedule_->Tick();
        // The item comes first, so on a tick with both it is part of the text being closed.
        if (step.item) AppendItem(now);
        if (step.submit) Submit("interval", nullptr);
    }
}

// directPayload_ is called with mutex_ held, so it must not call back into a method that takes it.
void quillmar_stats_logger::AppendItem(std::int64_t now) {
    ItemCounters counters;
    counters.now = now;
    counters.downloaded = figures_.downloaded;
    counters.uploaded = figures_.uploaded;
    counters.directPayload = directPayload_ ? directPayload_() : 0;
    counters.peers = figures_.peers;
    counters.failedBytes = figures_.failedBytes;
    report_->AppendItem(counters);
}

void quillmar_stats_logger::start_logging(const std::string& localAddress, int loggingInterval, int submitInterval,
                                          const std::string& storageHost, const lt::torrent_handle& torrent,
                                          std::function<std::int64_t()> directPayload) {
    lt::session_handle session;
    {
        std::lock_guard lock(mutex_);
        session = session_;
    }
    // Asked before the lock: these calls wait for the network thread, which
    // takes the lock in on_tick.
    ReportIdentity identity;
    identity.localAddress = localAddress;
    if (torrent.is_valid()) {
        const lt::info_hash_t hashes = torrent.info_hashes();
        // A torrent with both hashes is named by its v1 hash, as get_best would prefer the v2 one;
        // a v2-only torrent gets its hash cut to 20 bytes.
        identity.infoHash = LowerHex(hashes.has_v1() ? hashes.v1 : hashes.get_best());
    }
    if (session.is_valid()) identity.fingerprint = session.get_settings().get_str(lt::settings_pack::peer_fingerprint);
    identity.osDescription = settings_.osDescription;
    identity.process = settings_.process;
    identity.build = settings_.build;

    std::lock_guard lock(mutex_);
    identity.externalAddress = externalAddress_;
    storageHost_ = storageHost;
    // A negative interval becomes 0, which is off, not a huge unsigned count. The new schedule
    // counts from tick 0, so origin_ has to be reset along with it.
    schedule_.emplace(static_cast<std::uint32_t>(std::max(0, loggingInterval)),
                      static_cast<std::uint32_t>(std::max(0, submitInterval)));
    origin_ = clock_();
    directPayload_ = std::move(directPayload);
    if (!uploader_) uploader_ = std::make_shared<s3_logger>(settings_.credentials, log_);
    report_.emplace(std::move(identity));
    report_->WriteHeader(std::time(nullptr));
    running_ = true;
}

void quillmar_stats_logger::submit_now(const std::string& reason, SubmitCallback callback) {
    {
        std::lock_guard lock(mutex_);
        // The upload and the flag change share one lock, so no tick can follow the last upload. A
        // second call just runs its callback.
        if (running_) {
            Submit(reason, std::move(callback));
            running_ = false;
            // Nothing asks our web seeds for their figure any more.
            directPayload_ = nullptr;
            return;
        }
    }
    if (callback) callback();
}

void quillmar_stats_logger::Submit(const std::string& reason, SubmitCallback callback) {
    const std::time_t now = std::time(nullptr);
    // Closed even when nothing will be sent, so the text starts afresh and does not grow over the
    // intervals.
    std::string body = report_->Close(reason, now);
    if (settings_.bucket.empty() || storageHost_.empty()) {
        if (callback) callback();
        return;
    }
    // The key depends on the body, so it is made before put takes the body over.
    const std::string key = ReportKey(report_->Identity(), now, body);
    // put takes the callback that is pending, so this must come first.
    uploader_->set_submit_callback(std::move(callback));
    uploader_->put(settings_.bucket + "." + storageHost_, "/" + settings_.bucket + "/" + key,
                   "http://" + storageHost_ + "/" + key, std::move(body), now);
}

}  // namespace Quillmar::Engine::Stats
