#include "engine/torrentkeys/DownloadDescription.h"

#include <libtorrent/announce_entry.hpp>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/error_code.hpp>

#include <algorithm>

namespace Quillmar::Engine {
namespace {

DescriptionParse Refused(std::string reason) {
    return {kStartErrorNoDescription, "The download description cannot be used: " + reason + ".\n", nullptr};
}

bool IsHeaderSafe(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
}

}  // namespace

DescriptionParse ParseDownloadDescription(std::span<const char> bytes) {
    if (bytes.empty()) return Refused("it is empty");

    lt::error_code code;
    auto torrent = std::make_shared<lt::torrent_info>(lt::span<const char>(bytes.data(), std::ptrdiff_t(bytes.size())),
                                                      code, lt::from_span);
    if (code) return Refused(code.message());

    std::string error;
    auto keys = ParseDescriptionKeys(bytes, error);
    if (!keys) return Refused(error);
    keys->files.resize(std::size_t(torrent->num_files()));

    auto description = std::make_unique<DownloadDescription>();
    for (const lt::announce_entry& tracker : torrent->trackers()) description->announceUrls.push_back(tracker.url);
    description->torrent = std::move(torrent);
    description->keys = std::move(*keys);
    return {0, {}, std::move(description)};
}

bool SetDescriptionCookie(DownloadDescription& description, std::string_view cookie) {
    if (!IsHeaderSafe(cookie)) return false;
    description.keys.cookie = std::string(cookie);
    for (DirectSeed& seed : description.keys.directSeeds) seed.extraHeaders.emplace_back("Cookie", cookie);
    std::vector<lt::web_seed_entry> seeds = description.torrent->web_seeds();
    for (lt::web_seed_entry& seed : seeds) seed.extra_headers.emplace_back("Cookie", std::string(cookie));
    description.torrent->set_web_seeds(std::move(seeds));
    return true;
}

}  // namespace Quillmar::Engine
