#pragma once
// A parsed download description as the application and the download manager
// see it: the torrent library's torrent_info plus the added keys.

#include "engine/api/TorrentDescription.h"
#include "engine/torrentkeys/DownloadDescription.h"

#include <libtorrent/torrent_info.hpp>

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Engine {

using Quillmar::Engine::DescriptionKeys;

// Upper-case hexadecimal text of raw bytes.
std::string HexUpper(std::span<const char> bytes);

class ParsedTorrentDescription final : public TorrentDescription {
public:
    explicit ParsedTorrentDescription(std::unique_ptr<Quillmar::Engine::DownloadDescription> description);

    std::string Name() const override;
    std::vector<std::string> AnnounceUrls() const override;
    std::string InfoHashHex() const override;
    // Stores the cookie and adds a "Cookie" header to every web seed the
    // description holds now; seeds added later get none. A value holding a
    // line end or another control character is refused, since it would split
    // the request's header lines.
    void SetCookie(std::string cookie) override;

    const std::shared_ptr<libtorrent::torrent_info>& Info() const { return description_->torrent; }
    const DescriptionKeys& Keys() const { return description_->keys; }
    const std::string& Cookie() const { return description_->keys.cookie; }

private:
    std::unique_ptr<Quillmar::Engine::DownloadDescription> description_;
};

}  // namespace Engine
