#pragma once

#include <cstdint>
#include <string>

namespace Quillmar::App {

// Where the engine learned of a peer; the bits of one peer may combine.
enum PeerSourceBits : std::uint32_t {
    kPeerFromTracker = 0x01,
    kPeerFromDht = 0x02,
    kPeerFromPex = 0x04,
    kPeerFromLocalDiscovery = 0x08,
    kPeerFromResumeData = 0x10,
    kPeerIncoming = 0x20,
};

enum class PeerConnectionKind { BitTorrent, WebSeed, HttpSeed, Utp, Other };

// What the connection texts need to know of one peer; the engine fills it
// from its own peer records (a BitTorrent connection over uTP is Utp).
struct PeerSourceInfo {
    std::uint32_t sources = 0;
    PeerConnectionKind connection = PeerConnectionKind::BitTorrent;
    bool openedLocally = false;
};

// Appends the source letter (t, d, p, l, r, i; x unless exactly one source is
// known), the connection letter (T, D for web and HTTP seeds, u, none for
// other kinds) and L for a connection this program opened, R otherwise.
void FormatPeerSource(const PeerSourceInfo& peer, std::string& out);

}  // namespace Quillmar::App
