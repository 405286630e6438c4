/*
 * Builds a torrent from files it has just written, then adds keys to the generated description
 * before encoding it. info_ is parsed from the edited bytes, so sessions get those keys too, and
 * Content gives the tests the same bytes that went to disk.
 */
#include "tests/engine/storage/support/StorageTorrent.h"

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>

#include <filesystem>
#include <iterator>

namespace StorageTest {

StorageTorrent::StorageTorrent(std::vector<TorrentFile> files, int pieceSize, bool hybrid)
    : source_(folder_ / "source"), files_(std::move(files)) {
    lt::file_storage storage;
    for (std::size_t i = 0; i < files_.size(); ++i) {
        WriteBytes(PathIn(source_, i), Content(i));
        storage.add_file(std::string(kName) + "/" + files_[i].path, files_[i].size);
    }
    lt::create_torrent creator(storage, pieceSize, hybrid ? lt::create_flags_t{} : lt::create_torrent::v1_only);
    // Hashing reads the files back from disk, so they are written first. It gets source_ and not
    // the content folder, because the added paths already begin with kName.
    lt::set_piece_hashes(creator, source_);
    lt::entry entry = creator.generate();
    // The keys go inside the info dictionary, so they are part of what the info-hash covers.
    lt::entry::list_type& entries = entry["info"]["files"].list();
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (!files_[i].type.empty()) entries[i]["type"] = files_[i].type;
        if (!files_[i].tags.empty()) {
            lt::entry::list_type tags;
            for (const std::string& tag : files_[i].tags) tags.emplace_back(tag);
            entries[i]["tags"] = tags;
        }
    }
    lt::bencode(std::back_inserter(bytes_), entry);
    info_ = std::make_shared<lt::torrent_info>(bytes_, lt::from_span);
}

std::vector<char> StorageTorrent::Content(std::size_t index) const {
    const auto size = static_cast<std::size_t>(files_[index].size);
    // The comparison is exact, so only the lower-case spelling gets zeros.
    if (files_[index].type == "alignment") return std::vector<char>(size, 0);
    // The index picks the seed, so neighbouring files of equal size still differ.
    return Pattern(size, static_cast<unsigned>(index + 1));
}

std::string StorageTorrent::PathIn(const std::string& saveFolder, std::size_t index) const {
    return saveFolder + "/" + kName + "/" + files_[index].path;
}

std::string StorageTorrent::NewFolder(const std::string& name) const {
    const std::string path = folder_ / name;
    std::filesystem::create_directories(path);
    return path;
}

void StorageTorrent::CopyContentTo(const std::string& saveFolder) const {
    std::filesystem::create_directories(saveFolder);
    std::filesystem::copy(std::filesystem::path(source_) / kName, std::filesystem::path(saveFolder) / kName,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

}  // namespace StorageTest
