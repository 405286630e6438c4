/*
 * Condenses a peer's origin, connection kind and direction into two or three letters appended to
 * the caller's string; a web seed from the tracker, opened locally, gives "tDL".
 */
#include "common/sysinfo/PeerSource.h"

namespace Quillmar::App {
namespace {

char SourceLetter(std::uint32_t sources) {
    // Compares the whole mask, not single bits, so tracker plus DHT (0x03) gives 'x'.
    switch (sources) {
    case kPeerFromTracker: return 't';
    case kPeerFromDht: return 'd';
    case kPeerFromPex: return 'p';
    case kPeerFromLocalDiscovery: return 'l';
    case kPeerFromResumeData: return 'r';
    case kPeerIncoming: return 'i';
    default: return 'x';
    }
}

}  // namespace

void FormatPeerSource(const PeerSourceInfo& peer, std::string& out) {
    out += SourceLetter(peer.sources);
    switch (peer.connection) {
    case PeerConnectionKind::BitTorrent: out += 'T'; break;
    case PeerConnectionKind::WebSeed:
    case PeerConnectionKind::HttpSeed: out += 'D'; break;
    case PeerConnectionKind::Utp: out += 'u'; break;
    case PeerConnectionKind::Other: break;
    }
    out += peer.openedLocally ? 'L' : 'R';
}

}  // namespace Quillmar::App
