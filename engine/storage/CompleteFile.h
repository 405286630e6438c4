/*
 * Answers as a file that is done from the start: IsFinished is true and ReadyToFinalize false,
 * whatever has been read or written.
 */
#pragma once
// A loose entry's final file, read and written in place.

#include "engine/storage/LooseStorageFile.h"

namespace Quillmar::Torrent::Rasterbar {

class CompleteFile final : public LooseStorageFile::Internal {
public:
    using Internal::Internal;

    bool Read(std::int64_t offset, void* buffer, std::uint32_t& length) override;
    bool Write(std::int64_t offset, const void* buffer, std::uint32_t& length) override;
    bool HasRange(std::int64_t offset, std::int64_t length) override;
    bool IsFinished() override { return true; }
    bool Open(ProgressCallback* callback) override;
    bool ReadyToFinalize() override { return false; }

private:
    // True when handle_ is usable; Read and Write call it before they touch the file.
    bool EnsureOpen();
};

}  // namespace Quillmar::Torrent::Rasterbar
