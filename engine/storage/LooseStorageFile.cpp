#include "engine/storage/LooseStorageFile.h"

#include "core/error/ErrorCodes.h"
#include "core/error/ThreadErrorState.h"
#include "core/file/File.h"
#include "core/log/Log.h"
#include "core/string/Path.h"
#include "engine/storage/CompleteFile.h"
#include "engine/storage/LooseFile.h"
#include "engine/storage/StorageError.h"

#include <climits>

namespace Quillmar::Torrent::Rasterbar {
namespace {

// Read, write, create always (an existing file is emptied).
constexpr FileOpenMode::Bits kMergeOpenMode = FileOpenMode::kRead | FileOpenMode::kWrite | FileOpenMode::kTruncate;
static_assert(kMergeOpenMode == 0x403);

// Where a journal is merged before the result takes the final name.
std::string MergePathOf(const std::string& finalPath) { return JournalPathOf(finalPath) + ".tmp"; }

void DeleteIfPresent(const std::string& path) {
    if (File::GetPathKind(path.c_str()) == FileKind::kFile) File::Delete(path.c_str());
}

// Lets go of a lock for a scope and takes it again at its end.
class ReleasedWhile {
public:
    explicit ReleasedWhile(std::unique_lock<std::mutex>* lock) : lock_(lock) {
        if (lock_ != nullptr) lock_->unlock();
    }
    ~ReleasedWhile() {
        if (lock_ != nullptr) lock_->lock();
    }
    ReleasedWhile(const ReleasedWhile&) = delete;
    ReleasedWhile& operator=(const ReleasedWhile&) = delete;

private:
    std::unique_lock<std::mutex>* lock_;
};

}  // namespace

std::string JournalPathOf(const std::string& finalPath) { return finalPath + ".part"; }

bool LooseStorageFile::Init(ProgressCallback* callback) {
    callback_ = callback;
    const std::string& path = GetPath();
    char folder[PATH_MAX];
    Path::Split(path.c_str(), folder, sizeof folder, nullptr, 0);
    if (folder[0] != '\0' && !File::CreateDirectory(folder, true, true)) return false;

    FileInfo info;
    const bool exists = File::GetFileInfo(path.c_str(), info) && info.kind != FileKind::kMissing;
    if (exists && info.kind == FileKind::kFile && info.size == GetSize()) {
        // Left behind by a run that ended between the final file's rename
        // and the journal's removal.
        DeleteIfPresent(JournalPathOf(path));
        DeleteIfPresent(MergePathOf(path));
        UseFinalFile();
    } else if (exists || GetSize() != 0) {
        inner_ = std::make_unique<LooseFile>(path, GetSize());
    } else {
        File::FileHandlePtr created = File::OpenOwned(path.c_str(), kStorageOpenMode);
        if (created == nullptr) return false;
        UseFinalFile();
    }
    return inner_->Open(callback);
}

void LooseStorageFile::UseFinalFile() { inner_ = std::make_unique<CompleteFile>(GetPath(), GetSize()); }

bool LooseStorageFile::Read(std::int64_t offset, void* buffer, std::uint32_t& length) {
    return inner_->Read(offset, buffer, length);
}

bool LooseStorageFile::Write(std::int64_t offset, const void* buffer, std::uint32_t& length) {
    return inner_->Write(offset, buffer, length);
}

bool LooseStorageFile::UsesJournal() const { return dynamic_cast<const LooseFile*>(inner_.get()) != nullptr; }

void LooseStorageFile::ClearRange(std::int64_t offset, std::int64_t length) {
    copied_.Remove(offset, length);
    ++clears_;
    inner_->ClearRange(offset, length);
}

bool LooseStorageFile::CopyAhead(std::int64_t offset, std::int64_t length, std::unique_lock<std::mutex>* lock) {
    auto* journal = dynamic_cast<LooseFile*>(inner_.get());
    if (journal == nullptr || merging_ || length <= 0) return true;
    if (!journal->IsVerified(offset, length) || copied_.Covers(offset, length)) return true;
    if (ahead_ == nullptr) {
        File::FileHandlePtr target = File::OpenOwned(MergePathOf(GetPath()).c_str(), kMergeOpenMode);
        if (target == nullptr) return false;
        ahead_ = std::shared_ptr<FileHandle>(target.release(), File::HandleCloser());
        copied_.Clear();
    }
    const LooseFile::MergePlan plan = journal->PlanMerge(offset, offset + length, copied_);
    const std::shared_ptr<FileHandle> target = ahead_;
    const std::uint64_t clears = clears_;
    bool written = false;
    ++copying_;
    {
        const ReleasedWhile released(lock);
        written = LooseFile::MergeJournal(plan, target.get(), callback_);
    }
    --copying_;
    copyEnded_.notify_all();
    // A range cleared meanwhile may hold other bytes now: Finalize copies it.
    if (written && clears == clears_ && target == ahead_) copied_.Add(offset, length);
    return written;
}

bool LooseStorageFile::Finalize(std::unique_lock<std::mutex>* lock) {
    auto* journal = dynamic_cast<LooseFile*>(inner_.get());
    if (journal == nullptr || merging_) return true;  // already final, or on its way
    if (!journal->ReadyToFinalize()) return true;     // data still missing

    // The merge goes to a file of its own, reaches the disk, and only then
    // takes the final name: until the rename the journal is the only copy.
    // What was copied into it ahead stays; the rest is copied now.
    merging_ = true;
    if (lock != nullptr) copyEnded_.wait(*lock, [this] { return copying_ == 0; });
    const std::string& path = GetPath();
    const std::string merged = MergePathOf(path);
    const LooseFile::MergePlan plan = journal->PlanMerge(0, GetSize(), copied_);
    std::shared_ptr<FileHandle> ahead = std::move(ahead_);
    copied_.Clear();
    const char* failure = nullptr;
    std::int32_t error = 0;
    {
        const ReleasedWhile released(lock);
        FileHandle* target = ahead.get();
        File::FileHandlePtr opened;
        if (target == nullptr) {
            opened = File::OpenOwned(merged.c_str(), kMergeOpenMode);
            target = opened.get();
        }
        if (target == nullptr) {
            failure = "cannot create";
            error = Error::GetLastError();
        } else {
            bool written = LooseFile::MergeJournal(plan, target, callback_);
            const std::int32_t mergeError = Error::GetLastError();
            written = written && File::Flush(target);
            opened.reset();
            ahead.reset();
            if (!written) {
                failure = "cannot write";
                error = mergeError != 0 ? mergeError : Error::GetLastError();
                File::Delete(merged.c_str());
            }
        }
    }
    merging_ = false;
    if (failure != nullptr) {
        Error::SetLastError(error);
        return Failed(failure, merged);
    }
    if (!journal->ReadyToFinalize()) {
        // A piece was taken back meanwhile: it downloads again first.
        File::Delete(merged.c_str());
        return true;
    }
    // A final file of another size is replaced.
    if (File::GetPathKind(path.c_str()) != FileKind::kMissing && !File::Delete(path.c_str())) {
        const std::int32_t deleteError = Error::GetLastError();
        File::Delete(merged.c_str());
        Error::SetLastError(deleteError);
        return Failed("cannot replace", path);
    }
    if (!File::Move(merged.c_str(), path.c_str())) return Failed("cannot rename to", path);

    const std::string journalPath = journal->JournalPath();
    UseFinalFile();  // closes the journal
    if (!inner_->Open(callback_)) return Failed("cannot open", path);
    if (!File::Delete(journalPath.c_str()))
        Log::Printf(0, kStorageErrorLog, "Cannot delete the merged journal %s\n", journalPath.c_str());
    return true;
}

bool LooseStorageFile::Failed(const char* what, const std::string& path) {
    // A stop request is no fault: the journal stays for the next run, which
    // merges it. Said in the log all the same, as the file is not in place.
    if (callback_ != nullptr && !callback_->Continue()) {
        Log::Printf(0, kStorageErrorLog, "Stopped finalizing %s: the program is closing; %s stays for the next run\n",
                    GetPath().c_str(), JournalPathOf(GetPath()).c_str());
        return false;
    }
    if (Error::GetLastError() == 0) Error::SetLastError(Error::kWriteFailed);
    Log::Printf(0, kStorageErrorLog, "Failed to finalize %s: %s %s (error %d)\n", GetPath().c_str(), what, path.c_str(),
                static_cast<int>(Error::GetLastError()));
    return false;
}

}  // namespace Quillmar::Torrent::Rasterbar
