#include "engine/description/ParsedTorrentDescription.h"

#include "engine/description/ParseTorrentDescription.h"

#include <libtorrent/bdecode.hpp>
#include <libtorrent/error_code.hpp>

#include <exception>
#include <string_view>
#include <utility>

namespace lt = libtorrent;

namespace Engine {
namespace {

std::string StringKey(const lt::bdecode_node& top, const char* key)
{
    return std::string(top.dict_find_string_value(key));
}

std::int32_t IntKey(const lt::bdecode_node& top, const char* key, std::int32_t fallback)
{
    const lt::bdecode_node value = top.dict_find_int(key);
    return value ? static_cast<std::int32_t>(value.int_value()) : fallback;
}

AddedDescriptionKeys ReadAddedKeys(const lt::bdecode_node& top)
{
    AddedDescriptionKeys keys;
    keys.downloadLabel = StringKey(top, "download label");
    keys.launchTarget = StringKey(top, "launch target");
    keys.macLaunchTarget = StringKey(top, "mac launch target");
    keys.downloadType = IntKey(top, "download type", keys.downloadType);
    keys.choosePath = IntKey(top, "choose path", keys.choosePath);
    keys.autoLaunch = IntKey(top, "autolaunch", keys.autoLaunch);
    return keys;
}

bool HoldsLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

std::string HexUpper(std::span<const char> bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return text;
}

ParsedTorrentDescription::ParsedTorrentDescription(std::shared_ptr<lt::torrent_info> info,
                                                   AddedDescriptionKeys keys)
    : info_(std::move(info)), keys_(std::move(keys))
{
}

std::string ParsedTorrentDescription::Name() const
{
    // The library already prefers "name.utf-8" over "name".
    if (!info_->name().empty()) return info_->name();
    const lt::file_storage& files = info_->files();
    if (files.num_files() > 0) return std::string(files.file_name(lt::file_index_t{0}));
    return {};
}

std::vector<std::string> ParsedTorrentDescription::AnnounceUrls() const
{
    std::vector<std::string> urls;
    for (const lt::announce_entry& tracker : info_->trackers()) urls.push_back(tracker.url);
    return urls;
}

std::string ParsedTorrentDescription::InfoHashHex() const
{
    const lt::sha1_hash hash = info_->info_hashes().get_best();
    return HexUpper({hash.data(), hash.size()});
}

void ParsedTorrentDescription::SetCookie(std::string cookie)
{
    if (HoldsLineBreak(cookie)) return;
    std::vector<lt::web_seed_entry> seeds = info_->web_seeds();
    for (lt::web_seed_entry& seed : seeds) seed.extra_headers.emplace_back("Cookie", cookie);
    info_->set_web_seeds(std::move(seeds));
    cookie_ = std::move(cookie);
}

std::shared_ptr<TorrentDescription> ParseTorrentDescription(std::span<const char> bytes, std::string& error)
{
    try {
        lt::error_code ec;
        const lt::bdecode_node top = lt::bdecode({bytes.data(), static_cast<std::ptrdiff_t>(bytes.size())}, ec);
        if (ec) {
            error = ec.message();
            return nullptr;
        }
        auto info = std::make_shared<lt::torrent_info>(top, ec);
        if (ec) {
            error = ec.message();
            return nullptr;
        }
        return std::make_shared<ParsedTorrentDescription>(std::move(info), ReadAddedKeys(top));
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
}

}  // namespace Engine
