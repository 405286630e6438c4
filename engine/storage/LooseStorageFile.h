#pragma once
// An ordinary ("loose") entry: while it downloads its blocks go into a
// journal beside the final file (the final path with ".part" appended);
// once every piece of it passed its hash, the journal is merged into the
// final file. An entry already present with the expected size is used in
// place.

#include "core/file/FileHandlePtr.h"
#include "engine/storage/ByteRanges.h"
#include "engine/storage/ProgressCallback.h"
#include "engine/storage/StorageFile.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace Quillmar::Torrent::Rasterbar {

// Read, write, both shared, positioned at the end; opened when present,
// else created.
inline constexpr FileOpenMode::Bits kStorageOpenMode = FileOpenMode::kRead | FileOpenMode::kWrite |
                                                       FileOpenMode::kShareRead | FileOpenMode::kShareWrite |
                                                       FileOpenMode::kAppend;
static_assert(kStorageOpenMode == 0x20F);

class LooseStorageFile final : public EntryStorageFile {
public:
    // The object behind a loose entry: the journal or the final file.
    class Internal {
    public:
        Internal(std::string path, std::int64_t size) : path_(std::move(path)), size_(size) {}
        virtual ~Internal() = default;

        virtual bool Read(std::int64_t offset, void* buffer, std::uint32_t& length) = 0;
        virtual bool Write(std::int64_t offset, const void* buffer, std::uint32_t& length) = 0;
        virtual bool HasRange(std::int64_t offset, std::int64_t length) = 0;
        virtual bool IsVerified(std::int64_t offset, std::int64_t length) { return HasRange(offset, length); }
        virtual bool IsFinished() = 0;
        virtual bool Open(ProgressCallback* callback) = 0;
        virtual bool ReadyToFinalize() = 0;
        virtual void ClearRange(std::int64_t, std::int64_t) {}
        virtual bool CommitVerified(std::int64_t, std::int64_t) { return true; }
        // Closes the handle; the next access opens it again.
        void Close() { handle_.reset(); }

    protected:
        std::string path_;  // the final file
        std::int64_t size_;
        File::FileHandlePtr handle_;
    };

    LooseStorageFile(std::string path, std::int64_t size) : EntryStorageFile(std::move(path), size) {}

    // Creates the entry's folder and picks the inner object: the final file
    // when it exists with the entry's size (or the entry is empty), else
    // the journal. False when the folder or the inner object cannot be had.
    bool Init(ProgressCallback* callback);

    bool Read(std::int64_t offset, void* buffer, std::uint32_t& length) override;
    bool Write(std::int64_t offset, const void* buffer, std::uint32_t& length) override;
    bool IsFinished() override { return inner_->IsFinished(); }
    bool HasRange(std::int64_t offset, std::int64_t length) override { return inner_->HasRange(offset, length); }
    bool IsVerified(std::int64_t offset, std::int64_t length) override { return inner_->IsVerified(offset, length); }
    int GetType() const override { return kStorageLoose; }
    // Merges a complete, verified journal into the final file; the journal
    // goes only once the final file is complete on disk, so a crash at any
    // point leaves either the journal or the final file whole. Each failure
    // is written to the storage error log; the merge stops when the
    // callback asks to. The copy and its sync run with lock released; the
    // final file takes over only when the journal is still whole and
    // verified after them.
    bool Finalize(std::unique_lock<std::mutex>* lock = nullptr) override;
    void Release() override { inner_->Close(); }
    // Forgets the range, also what was copied of it ahead of the merge.
    void ClearRange(std::int64_t offset, std::int64_t length) override;
    // Copies verified journal bytes into the merge file (created on the
    // first call) with lock released; Finalize then copies only the rest.
    bool CopyAhead(std::int64_t offset, std::int64_t length, std::unique_lock<std::mutex>* lock = nullptr) override;
    bool CommitVerified(std::int64_t offset, std::int64_t length) override {
        return inner_->CommitVerified(offset, length);
    }

    // True while the journal is in use (the entry is not final yet).
    bool UsesJournal() const;

private:
    void UseFinalFile();
    // Logs a failed step of finalising (not a stop request); false.
    bool Failed(const char* what, const std::string& path);

    std::unique_ptr<Internal> inner_;
    ProgressCallback* callback_ = nullptr;
    // A merge of this file is running (with the caller's lock released).
    bool merging_ = false;
    // The merge file while bytes are copied into it ahead of Finalize,
    // what it holds, and the copies running (with the lock released).
    std::shared_ptr<FileHandle> ahead_;
    ByteRanges copied_;
    std::uint64_t clears_ = 0;
    int copying_ = 0;
    std::condition_variable_any copyEnded_;
};

// The journal's path for a final path.
std::string JournalPathOf(const std::string& finalPath);

}  // namespace Quillmar::Torrent::Rasterbar
