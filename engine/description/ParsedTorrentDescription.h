#pragma once
// A parsed download description: the torrent library's torrent_info plus the
// added top-level keys the download manager reads.

#include "engine/api/TorrentDescription.h"

#include <libtorrent/torrent_info.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Engine {

// The added top-level keys. Integer keys count only when the value is a
// bencoded integer; anything else leaves the default.
struct AddedDescriptionKeys {
    std::string downloadLabel;    // "download label"
    std::string launchTarget;     // "launch target"
    std::string macLaunchTarget;  // "mac launch target"
    std::int32_t downloadType = 0;  // "download type"
    std::int32_t choosePath = 0;    // "choose path"
    std::int32_t autoLaunch = -2;   // "autolaunch"
};

// Upper-case hexadecimal text of raw bytes.
std::string HexUpper(std::span<const char> bytes);

class ParsedTorrentDescription final : public TorrentDescription {
public:
    ParsedTorrentDescription(std::shared_ptr<libtorrent::torrent_info> info, AddedDescriptionKeys keys);

    std::string Name() const override;
    std::vector<std::string> AnnounceUrls() const override;
    std::string InfoHashHex() const override;
    // Stores the cookie and adds a "Cookie" header to every web seed the
    // description holds now; seeds added later get none. A value holding CR
    // or LF is refused, since it would split the request's header lines.
    void SetCookie(std::string cookie) override;

    const std::shared_ptr<libtorrent::torrent_info>& Info() const { return info_; }
    const AddedDescriptionKeys& Keys() const { return keys_; }
    const std::string& Cookie() const { return cookie_; }

private:
    std::shared_ptr<libtorrent::torrent_info> info_;
    AddedDescriptionKeys keys_;
    std::string cookie_;
};

}  // namespace Engine
