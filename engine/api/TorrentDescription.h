#pragma once
// The parsed download description as the application sees it. The engine owns
// the real parser and the torrent library's types; the application only needs
// these few facts about a description.

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Engine {

class TorrentDescription {
public:
    virtual ~TorrentDescription() = default;

    // "name.utf-8", else "name", else the name of the first file entry.
    virtual std::string Name() const = 0;
    // Every announce address of the description (the announce list, or the
    // single "announce" key).
    virtual std::vector<std::string> AnnounceUrls() const = 0;
    // The info-hash as 40 upper-case hexadecimal characters.
    virtual std::string InfoHashHex() const = 0;
    // The "Cookie" header value sent with web-seed requests.
    virtual void SetCookie(std::string cookie) = 0;
};

// Parses raw description bytes. Returns null and fills error when the bytes
// are not a valid description.
using DescriptionParser = std::shared_ptr<TorrentDescription> (*)(std::span<const char> bytes, std::string& error);

}  // namespace Engine
