/*
 * Wraps the engine's parsed description behind the application's interface and turns parse
 * failures, reported or thrown, into a null result with an error text. ParseTorrentDescription
 * creates the wrapper only around a non-null description, which the methods rely on without
 * checking.
 */
#include "engine/description/ParsedTorrentDescription.h"

#include "engine/description/ParseTorrentDescription.h"

#include <exception>
#include <utility>

namespace lt = libtorrent;

namespace Engine {

std::string HexUpper(std::span<const char> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Plain char may be signed, and a negative value would index outside kDigits; as unsigned,
        // byte 0xAB gives 10 and 11, so "AB".
        const auto byte = static_cast<unsigned char>(c);
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return text;
}

ParsedTorrentDescription::ParsedTorrentDescription(std::unique_ptr<Quillmar::Engine::DownloadDescription> description)
    : description_(std::move(description)) {}

std::string ParsedTorrentDescription::Name() const {
    // The library already prefers "name.utf-8" over "name".
    const lt::torrent_info& info = *Info();
    if (!info.name().empty()) return info.name();
    if (info.num_files() > 0) return std::string(info.files().file_name(lt::file_index_t{0}));
    return {};
}

std::vector<std::string> ParsedTorrentDescription::AnnounceUrls() const { return description_->announceUrls; }

std::string ParsedTorrentDescription::InfoHashHex() const {
    // get_best returns 20 bytes even for a v2 hash, which it truncates, so the text has 40
    // characters.
    const lt::sha1_hash hash = Info()->info_hashes().get_best();
    return HexUpper({hash.data(), hash.size()});
}

void ParsedTorrentDescription::SetCookie(std::string cookie) {
    Quillmar::Engine::SetDescriptionCookie(*description_, cookie);
}

std::shared_ptr<TorrentDescription> ParseTorrentDescription(std::span<const char> bytes, std::string& error) {
    try {
        Quillmar::Engine::DescriptionParse parse = Quillmar::Engine::ParseDownloadDescription(bytes);
        if (!parse.description) {
            error = parse.logText;
            return nullptr;
        }
        // On success error is left as the caller passed it.
        return std::make_shared<ParsedTorrentDescription>(std::move(parse.description));
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
}

}  // namespace Engine
