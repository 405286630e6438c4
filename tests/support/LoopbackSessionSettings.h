#pragma once
// Settings for a torrent session of a test: it listens on 127.0.0.1 only, finds
// no peers of its own (no DHT, local discovery or port mapping), and accepts
// several connections from one address, since every peer of a test is
// 127.0.0.1. Only the tests of the engine include this.

#include <libtorrent/alert.hpp>
#include <libtorrent/settings_pack.hpp>

#include <cstdint>

namespace Quillmar::Testing {

inline libtorrent::settings_pack LoopbackSessionSettings(libtorrent::alert_category_t alerts = {}) {
    namespace lt = libtorrent;
    lt::settings_pack pack;
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    pack.set_int(lt::settings_pack::alert_mask, static_cast<int>(static_cast<std::uint32_t>(alerts)));
    return pack;
}

}  // namespace Quillmar::Testing
