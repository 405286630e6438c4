/*
 * Reads a range of remote content by choosing a server, joining its location to the entry's path
 * and letting the URL's scheme pick the reader. The manifest store supplies the server and the
 * retry count, and is told of a failed fetch so that it can stop offering that server. Each fetch
 * makes one choice; trying another server takes another call.
 */
#include "archive/streaming/HttpSource.h"

#include <algorithm>

#include "archive/streaming/Transport.h"
#include "core/file/File.h"
#include "core/file/FileHandlePtr.h"

namespace Quillmar::Storage {

namespace {

constexpr std::string_view kFileScheme = "file://";
constexpr std::string_view kHttpScheme = "http://";

std::string Join(const std::string& location, const std::string& path) {
    if (location.empty() || path.empty()) return location + path;
    const bool slashAtEnd = location.back() == '/';
    const bool slashAtStart = path.front() == '/' || path.front() == '\\';
    // Drops one of the two separators, so "x/" and "/b" give "x/b".
    if (slashAtEnd && slashAtStart) return location + path.substr(1);
    return slashAtEnd || slashAtStart ? location + path : location + "/" + path;
}

bool ReadLocal(const std::string& path, void* buffer, std::uint64_t offset, std::uint64_t length) {
    File::FileHandlePtr file =
        File::OpenOwned(path.c_str(), FileOpenMode::kRead | FileOpenMode::kShareRead | FileOpenMode::kOpenExisting);
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (std::uint64_t done = 0; file != nullptr && done < length;) {
        // The piece length is 32 bits wide, so long ranges go in steps of at most 1 GiB; 2.5 GiB
        // takes three reads.
        const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(length - done, 1u << 30));
        if (!File::ReadAtExact(file.get(), out + done, static_cast<std::int64_t>(offset + done), piece)) return false;
        done += piece;
    }
    // A length of 0 skips the loop but still needs the file to open.
    return file != nullptr;
}

}  // namespace

bool FetchByScheme(const std::string& url, void* buffer, std::uint64_t offset, std::uint64_t length,
                   std::int32_t retries, const Streaming::ManifestEntry& entry) {
    if (url.starts_with(kFileScheme)) return ReadLocal(url.substr(kFileScheme.size()), buffer, offset, length);
    if (url.starts_with(kHttpScheme))
        return Streaming::Transport::HttpFetch(url, static_cast<std::uint8_t*>(buffer), offset, length, retries,
                                               {entry.chunkSize, entry.chunkCount, entry.dataSize});
    return false;
}

bool HttpSource::Fetch(void* buffer, std::uint64_t offset, std::uint64_t length) {
    Streaming::ManifestStore& store = Streaming::ManifestStore::Instance();
    const std::string location = store.ChooseLocation(entry_);
    // Nothing is reported to the store here, since no server was tried.
    if (location.empty()) return false;
    const std::string url = Join(location, entry_.remotePath);
    if (FetchByScheme(url, buffer, offset, length, store.RetriesFor(url), entry_)) return true;
    store.FetchFailed(url);
    return false;
}

}  // namespace Quillmar::Storage
