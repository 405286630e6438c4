#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace Quillmar::Engine {

// Per-file keys of the download description, for one file entry.
struct FileKeys {
    std::vector<std::int64_t> priorities;  // "priorities": byte offsets bounding the priority classes
    std::vector<std::string> tags;         // "tags": tags the application must accept
    std::string type;                      // "type": "streaming", "alignment", else loose storage
    std::int32_t streamVersion = 0;        // "streamVersion"
    std::int32_t priorityVersion = -1;     // "priorityVersion"

    bool operator==(const FileKeys&) const = default;
};

// A web seed of the program's own kind, made from "direct download".
struct DirectSeed {
    std::string url;  // as handed to the connection (URL-encoded where needed)
    std::vector<std::pair<std::string, std::string>> extraHeaders;

    bool operator==(const DirectSeed&) const = default;
};

// The keys the download description carries besides the standard ones.
struct DescriptionKeys {
    std::vector<std::string> directDownloadUrls;  // "direct download" split at ";", as written
    std::vector<DirectSeed> directSeeds;          // one per part, in order, before the library's web seeds
    std::string downloadLabel;                    // "download label"
    std::string locale;                           // "locale"
    std::string launchTarget;                     // "launch target"
    std::string macLaunchTarget;                  // "mac launch target"
    std::int32_t downloadType = 0;                // "download type"
    std::int32_t choosePath = 0;                  // "choose path"
    std::int32_t autolaunch = -2;                 // "autolaunch"
    std::string encryptionKey;                    // "encryption-key" of the info dictionary
    // By file index: the entries of "files", or the info dictionary itself for
    // a single-file description.
    std::vector<FileKeys> files;
    std::string cookie;  // set by SetDescriptionCookie
};

// Reads the added keys from the raw bencoded description. Integer keys count
// only when the value is an integer that fits 32 bits; the four texts are
// repaired to valid UTF-8. Fails (with the reason in `error`) when the
// description is not a bencoded dictionary with an "info" dictionary, or when
// a file's name or path could leave the destination folder.
std::optional<DescriptionKeys> ParseDescriptionKeys(std::span<const char> description, std::string& error);

}  // namespace Quillmar::Engine
