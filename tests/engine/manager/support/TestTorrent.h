#pragma once
// A small torrent with its content in a fresh temporary folder, for tests
// that add it to a session or seed it.

#include "engine/description/ParsedTorrentDescription.h"
#include "tests/support/TemporaryFolder.h"

#include <libtorrent/entry.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace EngineTest {

struct TestFile {
    std::string path;  // inside the content folder
    std::int64_t size;
};

class TestTorrent {
public:
    static constexpr const char* kName = "SampleContent";

    // `edit` may add keys to the description before it is encoded.
    explicit TestTorrent(std::vector<TestFile> files = DefaultFiles(),
                         std::function<void(libtorrent::entry&)> edit = nullptr, int pieceSize = 16384);

    static std::vector<TestFile> DefaultFiles();

    // The folder holding the content folder (the seeder's save path).
    const std::filesystem::path& SourceFolder() const { return source_; }
    // A fresh empty folder inside the temporary folder.
    std::filesystem::path NewFolder(const std::string& name) const;
    // A newly parsed description of the bytes.
    std::shared_ptr<Engine::ParsedTorrentDescription> Parse() const;
    const std::vector<char>& Bytes() const { return bytes_; }
    const std::vector<TestFile>& Files() const { return files_; }
    // Whether every file under `saveFolder` equals the source.
    bool SameContent(const std::filesystem::path& saveFolder) const;

private:
    Quillmar::Testing::TemporaryFolder root_{"quillmar-engine"};
    std::filesystem::path source_ = root_ / "source";
    std::vector<TestFile> files_;
    std::vector<char> bytes_;
};

}  // namespace EngineTest
