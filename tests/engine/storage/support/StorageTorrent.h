#pragma once
// A torrent for the storage tests: content in a private folder (zeros for
// alignment entries, a pattern for the rest) and a v1 description whose
// file entries carry the added "type" and "tags" keys.

#include "tests/engine/storage/support/StorageTestFiles.h"

#include <libtorrent/torrent_info.hpp>

#include <memory>
#include <string>
#include <vector>

namespace StorageTest {

struct TorrentFile {
    std::string path;  // inside the content folder
    std::int64_t size;
    std::string type;  // "" for none
    std::vector<std::string> tags = {};
};

class StorageTorrent {
public:
    static constexpr const char* kName = "SampleContent";

    // hybrid: a description with both v1 and v2 hashes (entries then must
    // end on piece boundaries, so that no padding entries come between).
    StorageTorrent(std::vector<TorrentFile> files, int pieceSize, bool hybrid = false);

    // The folder holding the content folder.
    const std::string& SourceFolder() const { return source_; }
    std::shared_ptr<lt::torrent_info> Info() const { return info_; }
    const std::vector<char>& Bytes() const { return bytes_; }
    const std::vector<TorrentFile>& Files() const { return files_; }
    // A file's content as the seed has it.
    std::vector<char> Content(std::size_t index) const;
    // Where file `index` lives below a save folder.
    std::string PathIn(const std::string& saveFolder, std::size_t index) const;
    // A fresh empty folder.
    std::string NewFolder(const std::string& name) const;
    // Copies the source content (all of it) below a save folder.
    void CopyContentTo(const std::string& saveFolder) const;

private:
    TemporaryFolder folder_;
    std::string source_;
    std::vector<TorrentFile> files_;
    std::vector<char> bytes_;
    std::shared_ptr<lt::torrent_info> info_;
};

}  // namespace StorageTest
