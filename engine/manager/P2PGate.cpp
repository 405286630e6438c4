/*
 * Closes a torrent's BitTorrent connections while a shared flag is false. The session plugin gives
 * each new torrent its own gate, which collects connections as they open and reads the flag on
 * every tick. Both hold the flag by reference, so a change needs no call here.
 */
#include "engine/manager/P2PGate.h"

#include <libtorrent/error_code.hpp>
#include <libtorrent/operations.hpp>
#include <libtorrent/peer_connection_handle.hpp>

#include <algorithm>
#include <vector>

namespace lt = libtorrent;

namespace Engine {
namespace {

// Network thread only.
class TorrentGate final : public lt::torrent_plugin {
public:
    explicit TorrentGate(const std::atomic<bool>& enabled) : enabled_(enabled) {}

    // Web seeds are not recorded, so tick never closes them; null means no per-peer plugin is
    // attached.
    std::shared_ptr<lt::peer_plugin> new_connection(const lt::peer_connection_handle& connection) override {
        if (connection.type() == lt::connection_type::bittorrent) connections_.push_back(connection);
        return nullptr;
    }

    void tick() override {
        // The handles do not keep connections alive, so dead ones are pruned even while the flag
        // is true; otherwise the list would keep growing.
        std::erase_if(connections_, [](const lt::peer_connection_handle& c) { return !c.native_handle(); });
        if (enabled_.load()) return;
        for (lt::peer_connection_handle& connection : connections_)
            if (!connection.is_disconnecting())
                connection.disconnect(lt::errors::make_error_code(lt::errors::no_error), lt::operation_t::bittorrent);
    }

private:
    const std::atomic<bool>& enabled_;
    std::vector<lt::peer_connection_handle> connections_;
};

class SessionGate final : public lt::plugin {
public:
    explicit SessionGate(const std::atomic<bool>& enabled) : enabled_(enabled) {}

    std::shared_ptr<lt::torrent_plugin> new_torrent(const lt::torrent_handle&, lt::client_data_t) override {
        return std::make_shared<TorrentGate>(enabled_);
    }

private:
    const std::atomic<bool>& enabled_;
};

}  // namespace

std::shared_ptr<lt::plugin> MakeP2PGate(const std::atomic<bool>& enabled) {
    return std::make_shared<SessionGate>(enabled);
}

}  // namespace Engine
