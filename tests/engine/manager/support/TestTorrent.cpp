/*
 * Writes generated files to a temporary folder, hashes them into a v1 torrent and keeps the
 * encoded bytes. The files must be on disk before hashing, and the edit callback runs between
 * hashing and encoding. Parse reads those bytes anew on each call, while SameContent compares a
 * finished download with the source files.
 */
#include "TestTorrent.h"

#include "engine/description/ParseTorrentDescription.h"
#include "tests/support/WholeFile.h"

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace lt = libtorrent;
namespace fs = std::filesystem;

namespace EngineTest {

using Quillmar::Testing::ReadWholeFile;

namespace {

// Derives the bytes from the path alone, so every run yields the same content and files with
// different paths start from different seeds. Unsigned arithmetic wraps by definition.
std::vector<char> ContentOf(const TestFile& file) {
    std::vector<char> bytes(static_cast<std::size_t>(file.size));
    std::uint32_t state = 2166136261u;
    for (char c : file.path) state = (state ^ static_cast<unsigned char>(c)) * 16777619u;
    for (char& b : bytes) {
        state = state * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of such a generator repeat after short periods.
        b = static_cast<char>(state >> 24);
    }
    return bytes;
}

}  // namespace

std::vector<TestFile> TestTorrent::DefaultFiles() {
    // The sizes add up to 163337 bytes: at 16384 a piece that is ten pieces, the last holding
    // 15881. File boundaries fall inside pieces, so some pieces span two files.
    return {{"Data/a.bin", 70000}, {"Data/b.bin", 33333}, {"Game.bin", 60001}, {"readme.txt", 3}};
}

TestTorrent::TestTorrent(std::vector<TestFile> files, std::function<void(lt::entry&)> edit, int pieceSize)
    : files_(std::move(files)) {
    lt::file_storage storage;
    for (const TestFile& file : files_) {
        const fs::path target = source_ / kName / file.path;
        fs::create_directories(target.parent_path());
        const std::vector<char> content = ContentOf(file);
        // The temporary stream closes at the end of this statement, which puts the content on disk
        // for hashing.
        std::ofstream(target, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
        storage.add_file(std::string(kName) + "/" + file.path, file.size);
    }
    lt::create_torrent creator(storage, pieceSize, lt::create_torrent::v1_only);
    // The stored paths begin with kName, so hashing starts from the folder above the content
    // folder.
    lt::set_piece_hashes(creator, source_.string());
    lt::entry top = creator.generate();
    if (edit) edit(top);
    lt::bencode(std::back_inserter(bytes_), top);
}

fs::path TestTorrent::NewFolder(const std::string& name) const {
    const fs::path folder = root_ / name;
    fs::create_directories(folder);
    return folder;
}

std::shared_ptr<Engine::ParsedTorrentDescription> TestTorrent::Parse() const {
    std::string error;
    auto description = Engine::ParseTorrentDescription(bytes_, error);
    // The test continues after a failure here, and the caller then receives a null pointer. A
    // description of another type also gives null.
    EXPECT_TRUE(description) << error;
    return std::dynamic_pointer_cast<Engine::ParsedTorrentDescription>(description);
}

// Looks only at the torrent's own files; extra files in the save folder do not matter.
bool TestTorrent::SameContent(const fs::path& saveFolder) const {
    for (const TestFile& file : files_) {
        const fs::path relative = fs::path(kName) / file.path;
        if (ReadWholeFile(saveFolder / relative) != ReadWholeFile(source_ / relative)) return false;
    }
    return true;
}

}  // namespace EngineTest
