#pragma once

#include "engine/torrentkeys/DescriptionKeys.h"

#include <libtorrent/torrent_info.hpp>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Quillmar::Engine {

// Start error of a description that is missing or does not parse.
inline constexpr int kStartErrorNoDescription = 1;

// A parsed download description: the library's view and the added keys.
struct DownloadDescription {
    std::shared_ptr<lt::torrent_info> torrent;
    DescriptionKeys keys;                   // keys.files has one entry per file of `torrent`
    std::vector<std::string> announceUrls;  // every tracker address of every tier
};

struct DescriptionParse {
    int startError = 0;
    std::string logText;  // the line to log when startError is not 0
    std::unique_ptr<DownloadDescription> description;
};

// Parses the description bytes; a missing, malformed or unsafe description
// is start error 1, never an exception.
DescriptionParse ParseDownloadDescription(std::span<const char> bytes);

// Gives the download its cookie: stored in the keys, and a ("Cookie", cookie)
// header added to every web seed the description holds now (the direct seeds
// and the library's own). Web seeds added later get none. A cookie holding a
// line end or another control character is refused (false, nothing changes).
bool SetDescriptionCookie(DownloadDescription& description, std::string_view cookie);

}  // namespace Quillmar::Engine
