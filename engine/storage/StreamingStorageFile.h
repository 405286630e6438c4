#pragma once
// A "streaming" entry the application accepts: kept in a partial storage
// file (content, presence bitfield, trailer) at the entry's own path.

#include "archive/storage/PartialFile.h"
#include "engine/storage/ProgressCallback.h"
#include "engine/storage/StorageFile.h"

#include <memory>

namespace Quillmar::Torrent::Rasterbar {

inline constexpr const char* kStorageErrorLog = "Logs/Downloader_Errors.log";

class StreamingStorageFile final : public EntryStorageFile {
public:
    StreamingStorageFile(std::string path, std::int64_t size, std::int32_t streamVersion)
        : EntryStorageFile(std::move(path), size), streamVersion_(streamVersion)
    {
    }

    // Creates the folder and opens the storage file; a failure is written
    // to the storage error log.
    bool Init(ProgressCallback* callback);

    bool Read(std::int64_t offset, void* buffer, std::uint32_t& length) override;
    bool Write(std::int64_t offset, const void* buffer, std::uint32_t& length) override;
    bool IsFinished() override { return HasRange(0, GetSize()); }
    bool HasRange(std::int64_t offset, std::int64_t length) override;
    int GetType() const override { return kStorageStreaming; }
    void Release() override { CommitVerified(); }
    // Marks the blocks the range touches as missing.
    void ClearRange(std::int64_t offset, std::int64_t length) override;
    void CommitVerified() override;

private:
    static bool ContinueThunk(std::int64_t done, void* object);
    // The open source; an operation that finds none opens it again.
    Storage::PartialFile* Source();

    std::int32_t streamVersion_;
    std::int64_t total_ = 0;  // the callback's total while opening
    ProgressCallback* callback_ = nullptr;
    std::unique_ptr<Storage::PartialFile> source_;
};

}  // namespace Quillmar::Torrent::Rasterbar
