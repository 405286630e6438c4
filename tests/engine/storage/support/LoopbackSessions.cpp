/*
 * Runs a seed and downloaders as real libtorrent sessions and waits on them with polling loops
 * that end at a deadline. LoopbackSeed's constructor blocks until the seed listens and is seeding,
 * or time runs out, so its port can go straight to a LoopbackDownloader, which registers the
 * torrent, adds it and connects. WaitFor takes alerts off the session's queue for good, while the
 * waits for checking and for pieces read the torrent's status and leave the queue alone.
 */
#include "tests/engine/storage/support/LoopbackSessions.h"

#include "tests/support/LoopbackSessionSettings.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/session_params.hpp>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace StorageTest {
namespace {

using namespace std::chrono_literals;
using Quillmar::Torrent::Rasterbar::DiskIoOptions;
using Quillmar::Torrent::Rasterbar::MakeStorageRegistration;
using Quillmar::Torrent::Rasterbar::QuillmarDiskIoConstructor;
using Quillmar::Torrent::Rasterbar::StorageRegistry;

// The status category carries the listen and finished alerts that the waits below look for;
// without it they would miss them.
lt::settings_pack LoopbackSettings() {
    return Quillmar::Testing::LoopbackSessionSettings(lt::alert_category::error | lt::alert_category::status |
                                                      lt::alert_category::storage | lt::alert_category::piece_progress);
}

lt::session_params DownloaderParams(std::shared_ptr<StorageRegistry> registry, const DownloaderOptions& options) {
    lt::session_params params(LoopbackSettings());
    DiskIoOptions disk;
    disk.freeSpace = options.freeSpace;
    params.disk_io_constructor = QuillmarDiskIoConstructor(std::move(registry), disk);
    return params;
}

// Registration comes before the session exists, so the registry already knows the torrent when it
// is added.
std::shared_ptr<StorageRegistry> RegistryFor(const StorageTorrent& torrent, const DownloaderOptions& options) {
    auto registry = std::make_shared<StorageRegistry>();
    registry->Register(MakeStorageRegistration(torrent.Info(), nullptr, options.fullFileCheck));
    return registry;
}

}  // namespace

LoopbackSeed::LoopbackSeed(const StorageTorrent& torrent, int uploadLimit) : session_(LoopbackSettings()) {
    lt::add_torrent_params params;
    params.ti = std::make_shared<lt::torrent_info>(*torrent.Info());
    params.save_path = torrent.SourceFolder();
    // Seed mode takes the files as complete without hashing them first.
    params.flags |= lt::torrent_flags::seed_mode;
    // Both flags are on by default; with them cleared, the torrent starts at once and no queue
    // logic pauses it.
    params.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
    torrent_ = session_.add_torrent(params);
    if (uploadLimit > 0) torrent_.set_upload_limit(uploadLimit);
    // One limit serves both waits: if listening takes 4 s, 6 s are left for seeding.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (port_ == 0 && std::chrono::steady_clock::now() < deadline) {
        session_.wait_for_alert(100ms);
        std::vector<lt::alert*> alerts;
        session_.pop_alerts(&alerts);
        for (const lt::alert* alert : alerts)
            if (const auto* listening = lt::alert_cast<lt::listen_succeeded_alert>(alert)) port_ = listening->port;
    }
    if (port_ == 0) port_ = session_.listen_port();
    EXPECT_NE(port_, 0) << "the seed does not listen";
    // A peer that connects before the seed is ready is turned away.
    while (!torrent_.status().is_seeding && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(torrent_.status().is_seeding) << "the seed is not ready";
}

std::int64_t LoopbackSeed::Uploaded() const { return torrent_.status().total_payload_upload; }

// registry_ is declared before session_, so it is filled by the time the session's parameters are
// made from it.
LoopbackDownloader::LoopbackDownloader(const StorageTorrent& torrent, const std::string& saveFolder, int seedPort,
                                       DownloaderOptions options)
    : registry_(RegistryFor(torrent, options)), session_(DownloaderParams(registry_, options)) {
    lt::add_torrent_params params;
    params.ti = torrent.Info();
    params.save_path = saveFolder;
    params.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
    params.piece_priorities = options.piecePriorities;
    torrent_ = session_.add_torrent(params);
    torrent_.connect_peer(lt::tcp::endpoint(lt::make_address("127.0.0.1"), static_cast<std::uint16_t>(seedPort)));
}

// Alerts that do not match are dropped, as are those after the match in the same batch, so a later
// call cannot find them. The clock is checked between batches, so a call may overrun its limit by
// about 50 ms.
bool LoopbackDownloader::WaitFor(const std::function<bool(const lt::alert&)>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        session_.wait_for_alert(50ms);
        std::vector<lt::alert*> alerts;
        session_.pop_alerts(&alerts);
        for (const lt::alert* alert : alerts)
            if (done(*alert)) return true;
    }
    return false;
}

bool LoopbackDownloader::WaitForFinished(std::chrono::milliseconds limit) {
    // The finished alert may already have been consumed by an earlier wait, so the status is asked
    // first.
    if (Status().is_finished) return true;
    return WaitFor([](const lt::alert& a) { return lt::alert_cast<lt::torrent_finished_alert>(&a) != nullptr; }, limit);
}

bool LoopbackDownloader::WaitForChecked(std::chrono::milliseconds limit) {
    const auto checking = [this] {
        const lt::torrent_status::state_t state = Status().state;
        return state == lt::torrent_status::checking_files || state == lt::torrent_status::checking_resume_data;
    };
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (checking() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    // Asks once more, so a check that ends right at the deadline still counts.
    return !checking();
}

bool LoopbackDownloader::WaitForPieces(int pieces, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Status().num_pieces < pieces && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    return Status().num_pieces >= pieces;
}

}  // namespace StorageTest
