#pragma once
// The engine's parser of download descriptions, free of the torrent library's
// types so that the application can call it.

#include "engine/api/TorrentDescription.h"

#include <memory>
#include <span>
#include <string>

namespace Engine {

// Parses a bencoded torrent description with its added keys. Never throws:
// returns null and fills error when the bytes are not a valid description.
std::shared_ptr<TorrentDescription> ParseTorrentDescription(std::span<const char> bytes, std::string& error);

}  // namespace Engine
