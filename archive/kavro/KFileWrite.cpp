// The writing operations of the archive API: creating files (in an archive
// opened for writing, or loose), writing them, and purging entries.

#include <algorithm>

#include "archive/kavro/Kavro.h"
#include "archive/kavro/OpenFiles.h"
#include "archive/kavro/WriteBack.h"
#include "archive/kavro/WrittenFile.h"
#include "core/file/File.h"

namespace Quillmar::Kavro {

namespace {

// With base "/games", the name "art\a.bin" becomes "/games/art/a.bin", and "/games/art" is created
// if needed. A file directly under the root has its slash at 0 and needs no directory.
std::unique_ptr<OpenFile> CreateLoose(const std::string& name, std::uint32_t flags) {
    std::string path = name;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.empty() || path[0] != '/') path = JoinBase(path);
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !File::CreateDirectory(path.substr(0, slash).c_str(), true, false))
        return nullptr;
    // With kCreateReplace an existing file is emptied; without it, one makes the call fail.
    const FileOpenMode::Bits mode = FileOpenMode::kRead | FileOpenMode::kWrite | FileOpenMode::kShareRead |
                                    ((flags & kCreateReplace) ? FileOpenMode::kCreateAlways : FileOpenMode::kCreateNew);
    File::FileHandlePtr file = File::OpenOwned(path.c_str(), mode);
    if (file == nullptr) return nullptr;
    return std::make_unique<LooseWrittenFile>(std::move(file), name);
}

}  // namespace

// For a loose file the archive handle and size play no part. The other branch needs an archive
// whose open count is above 0, so one kept alive only by open files takes no new entries.
bool KFileCreateFile(KvrArchiveHandle handle, const char* name, std::uint64_t size, std::uint32_t flags,
                     KvrFileHandle& out) {
    out = 0;
    const std::string text = name != nullptr ? name : "";
    if (text.empty()) {
        SetLastError(kErrorInvalidArgument);
        return false;
    }
    std::unique_ptr<OpenFile> file;
    if (flags & kCreateLoose) {
        file = CreateLoose(text, flags);
        // The same error covers a directory that cannot be created and a file that already exists
        // without kCreateReplace.
        if (file == nullptr) SetLastError(kErrorOpenFailed);
    } else {
        const ArchivePtr archive = KvrArchiveManager::Instance().Find(handle);
        if (archive == nullptr || archive->openCount <= 0) {
            SetLastError(kErrorInvalidHandle);
            PushError(kErrorInvalidHandle, "GetArchivePtr - KFILE_ERROR_INVALID_HANDLE");
            return false;
        }
        file = CreateArchivedFile(archive, text, size, flags);
    }
    if (file == nullptr) return false;
    out = RegisterFile(std::move(file));
    return true;
}

// The count reported is all or nothing: 0 after a failure, even if some bytes were taken, and the
// full count after success.
bool KFileWriteFile(KvrFileHandle handle, const void* buffer, std::uint32_t count, std::uint32_t* written) {
    if (written != nullptr) *written = 0;
    const std::shared_ptr<OpenFile> file = FindOpenFile(handle);
    if (file == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    const auto guard = LockOpenFile(*file);
    if (!file->Write(static_cast<const std::uint8_t*>(buffer), count)) {
        PushError(0, "KFileWriteFile - %s", file->Name().c_str());
        return false;
    }
    if (written != nullptr) *written = count;
    return true;
}

int KFilePurgeFile(KvrArchiveHandle handle, const char* name, std::uint32_t flags) {
    // Without an archive, the lookup would search every open one and remove the first match, so
    // handle 0 is accepted only when archives are excluded. Last-component names are refused
    // outright.
    if ((handle == 0 && !(flags & kFileNoArchives)) || (flags & kFileLooseLastComponent)) {
        SetLastError(kErrorInvalidArgument);
        return 0;
    }
    ArchivePtr archive;
    std::uint32_t blockIndex = 0;
    std::string loose;
    // Any digest and size will do. Loose files are looked up first, so with kFileLoose a matching
    // file on disk is deleted and the archive's entry of that name stays.
    const Lookup answer = FindEntry(handle, name, nullptr, flags, ~0ull, archive, blockIndex, loose);
    // A drop-only archive skips BeginModifications, so no write-back is prepared. For others it
    // must succeed before RemoveEntry touches the tables.
    if (answer == Lookup::kArchived) {
        // Removed from the tables in memory; a writable archive writes the change back.
        if (((archive->flags & kArchiveDropOnly) || BeginModifications(*archive)) && RemoveEntry(*archive, name))
            return 1;
        SetLastError(kErrorCannotRemove);
        return 0;
    }
    if (answer == Lookup::kLoose || answer == Lookup::kDirectoryLoose) {
        if (File::Delete(loose.c_str())) return 2;
        SetLastError(kErrorCannotRemove);
        return 0;
    }
    // A name that has only a delete marker also ends here, as there is nothing left to remove.
    SetLastError(kErrorNotFound);
    return 0;
}

}  // namespace Quillmar::Kavro
