/*
 * Maps the library's alerts onto the engine's own events. TranslateAlert picks the event by alert
 * type and uses the other functions to reduce error codes to plain numbers and to judge whether a
 * tracker failure concerns one socket only.
 */
#include "engine/manager/AlertTranslation.h"

#include "engine/api/DownloadManager.h"

#include <libtorrent/alert_types.hpp>
#include <libtorrent/announce_entry.hpp>

#include <exception>
#include <vector>

namespace lt = libtorrent;
namespace errc = boost::system::errc;

namespace Engine {

int TrackerStatusCode(const lt::error_code& error) {
    // An HTTP error carries its status as the value, so 404 stays 404. A failure message from the
    // tracker counts as 200, because the tracker did answer; everything else, such as a time-out,
    // is -1.
    if (error.category() == lt::http_category()) return error.value();
    if (error == lt::errors::tracker_failure) return 200;
    return -1;
}

int FileErrorReport(const lt::error_code& error) {
    // Compared as conditions, so that a system code equivalent to EIO counts.
    if (error == errc::io_error) return kErrorIo;
    if (error == errc::no_space_on_device) return kErrorDiskFull;
    if (error == errc::permission_denied) return kErrorAccessDenied;
    // The raw value is compared whatever its category, so this test comes after the conditions. A
    // result of 0 means that no engine error number fits.
    if (error.value() == 1) return kErrorFile;
    return 0;
}

bool ReachedFromAnotherSocket(const lt::tracker_error_alert& failure) {
    // The session announces once per listen socket, so a machine with several
    // interfaces (IPv6 next to IPv4, say) sees failures from the sockets that
    // cannot reach a tracker even while another socket talks to it fine.
    std::vector<lt::announce_entry> trackers;
    // trackers() throws when the torrent is no longer in the session; the failure then counts as
    // not reached elsewhere.
    try {
        trackers = failure.handle.trackers();
    } catch (const std::exception&) {
        return false;
    }
    const lt::tcp::endpoint failed = failure.local_endpoint;
    for (const lt::announce_entry& tracker : trackers) {
        if (tracker.url != failure.tracker_url()) continue;
        for (const lt::announce_endpoint& endpoint : tracker.endpoints) {
            if (endpoint.local_endpoint == failed) continue;
            for (const lt::announce_infohash& announce : endpoint.info_hashes) {
                // start_sent rules out sockets that have never had an answer, whose failure count
                // may still be 0.
                if (announce.start_sent && announce.fails == 0) return true;
            }
        }
    }
    return false;
}

std::optional<EngineEvent> TranslateAlert(const lt::alert& alert) {
    // alert_cast matches the exact alert type, so at most one test succeeds and their order does
    // not matter.
    if (auto* a = lt::alert_cast<lt::state_changed_alert>(&alert))
        return Events::StateChanged{static_cast<int>(a->prev_state), static_cast<int>(a->state)};
    if (auto* a = lt::alert_cast<lt::tracker_error_alert>(&alert))
        return Events::TrackerError{TrackerStatusCode(a->error), a->failure_reason(), ReachedFromAnotherSocket(*a)};
    if (auto* a = lt::alert_cast<lt::tracker_warning_alert>(&alert))
        return Events::TrackerWarning{a->warning_message()};
    if (auto* a = lt::alert_cast<lt::tracker_reply_alert>(&alert)) return Events::TrackerReply{a->tracker_url()};
    if (lt::alert_cast<lt::torrent_finished_alert>(&alert)) return Events::TorrentFinished{};
    if (auto* a = lt::alert_cast<lt::piece_finished_alert>(&alert))
        return Events::PieceFinished{static_cast<std::int32_t>(static_cast<int>(a->piece_index))};
    if (auto* a = lt::alert_cast<lt::url_seed_alert>(&alert)) {
        std::string message = a->error_message();
        // error_message holds only what the server sent; without it, the error code's text is
        // used.
        if (message.empty()) message = a->error.message();
        return Events::WebSeedError{a->server_url(), std::move(message)};
    }
    if (auto* a = lt::alert_cast<lt::file_error_alert>(&alert))
        return Events::FileError{a->message(), FileErrorReport(a->error)};
    if (auto* a = lt::alert_cast<lt::external_ip_alert>(&alert))
        return Events::ExternalAddress{a->external_address.to_string()};
    if (lt::alert_cast<lt::listen_failed_alert>(&alert)) return Events::ListenFailed{};
    if (lt::alert_cast<lt::portmap_error_alert>(&alert)) return Events::PortMapError{};
    return std::nullopt;
}

}  // namespace Engine
