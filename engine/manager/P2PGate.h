#pragma once
// The peer-to-peer switch on the torrent library. While it is off the
// session makes no outgoing connections (the session settings set the
// connection rate to 0), and every BitTorrent connection a torrent has, an
// incoming one included, is dropped at the torrent's next tick. Web seeds
// go on. The switch is read at every tick, so a change takes effect at once.

#include <libtorrent/extensions.hpp>

#include <atomic>
#include <memory>

namespace Engine {

// A session plugin; enabled must outlive the session.
std::shared_ptr<libtorrent::plugin> MakeP2PGate(const std::atomic<bool>& enabled);

}  // namespace Engine
