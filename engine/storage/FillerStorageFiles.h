#pragma once
// Entries without a file on disk: both read as zeros and discard writes.
// An alignment entry always holds its data; a dummy (a streaming entry the
// application refuses) never does, so its pieces are never taken as present.

#include "engine/storage/StorageFile.h"

namespace Quillmar::Torrent::Rasterbar {

class FillerStorageFile : public EntryStorageFile {
public:
    using EntryStorageFile::EntryStorageFile;

    // The length is first lowered to what is left before the end.
    bool Read(std::int64_t offset, void* buffer, std::uint32_t& length) override;
    bool Write(std::int64_t, const void*, std::uint32_t&) override { return true; }
    bool IsFinished() override { return true; }
};

class DummyStorageFile final : public FillerStorageFile {
public:
    using FillerStorageFile::FillerStorageFile;

    bool HasRange(std::int64_t, std::int64_t) override { return false; }
    int GetType() const override { return kStorageDummy; }
};

class AlignmentStorageFile final : public FillerStorageFile {
public:
    using FillerStorageFile::FillerStorageFile;

    bool HasRange(std::int64_t, std::int64_t) override { return true; }
    int GetType() const override { return kStorageAlignment; }
};

}  // namespace Quillmar::Torrent::Rasterbar
