/*
 * Builds one description object from the raw bytes, which are read twice: by the library for the
 * standard content and by ParseDescriptionKeys for the added keys. Either one failing refuses the
 * whole, as does an entry that clashes with the storage's own files. A cookie is added to the
 * finished object afterwards, since it goes into both the direct seeds and the library's web
 * seeds.
 */
#include "engine/torrentkeys/DownloadDescription.h"

#include <libtorrent/announce_entry.hpp>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/error_code.hpp>

#include <algorithm>
#include <cctype>
#include <set>
#include <vector>

namespace Quillmar::Engine {
namespace {

DescriptionParse Refused(std::string reason) {
    return {kStartErrorNoDescription, "The download description cannot be used: " + reason + ".\n", nullptr};
}

bool IsHeaderSafe(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        // Carriage return and line feed are refused, as they would end the header line. Without
        // the unsigned cast, bytes from 0x80 up could count as negative and be refused too.
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// An entry whose path is one of the files the storage keeps beside another
// entry (a loose entry's ".part" journal and ".part.tmp" merge, a streaming
// entry's ".lock"): the two would overwrite each other. Empty when none.
std::string OwnFileCollision(const lt::file_storage& files, const std::vector<FileKeys>& keys) {
    std::set<std::string> paths;
    for (const lt::file_index_t index : files.file_range())
        if (!files.pad_file_at(index)) paths.insert(files.file_path(index));
    for (const lt::file_index_t index : files.file_range()) {
        // An empty entry is not tested for companions of its own, but its path stays in the set,
        // so another entry can still clash with it.
        if (files.pad_file_at(index) || files.file_size(index) <= 0) continue;
        const std::string& type = keys[std::size_t(static_cast<int>(index))].type;
        if (EqualsIgnoringCase(type, "alignment")) continue;
        const bool streaming = EqualsIgnoringCase(type, "streaming");
        const std::string path = files.file_path(index);
        // For a loose "a.bin", an entry "a.bin.part" is a clash, and that path is returned.
        for (const char* suffix :
             streaming ? std::vector<const char*>{".lock"} : std::vector<const char*>{".part", ".part.tmp"})
            if (paths.contains(path + suffix)) return path + suffix;
    }
    return {};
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
    // Missing entries get default keys and surplus ones are dropped, so every file index is valid
    // in the collision test.
    keys->files.resize(std::size_t(torrent->num_files()));
    const std::string collision = OwnFileCollision(torrent->files(), keys->files);
    if (!collision.empty()) return Refused("the entry \"" + collision + "\" has the name of a file the download keeps");

    auto description = std::make_unique<DownloadDescription>();
    for (const lt::announce_entry& tracker : torrent->trackers()) description->announceUrls.push_back(tracker.url);
    description->torrent = std::move(torrent);
    description->keys = std::move(*keys);
    return {0, {}, std::move(description)};
}

bool SetDescriptionCookie(DownloadDescription& description, std::string_view cookie) {
    // Tested before anything is changed, so a refused cookie leaves the description as it was.
    if (!IsHeaderSafe(cookie)) return false;
    description.keys.cookie = std::string(cookie);
    // Headers are appended, so a second call would add a second Cookie header to each seed.
    for (DirectSeed& seed : description.keys.directSeeds) seed.extraHeaders.emplace_back("Cookie", cookie);
    // The library's seeds are edited in a copy, which then replaces the whole list.
    std::vector<lt::web_seed_entry> seeds = description.torrent->web_seeds();
    for (lt::web_seed_entry& seed : seeds) seed.extra_headers.emplace_back("Cookie", std::string(cookie));
    description.torrent->set_web_seeds(std::move(seeds));
    return true;
}

}  // namespace Quillmar::Engine
