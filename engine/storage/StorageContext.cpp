#include "engine/storage/StorageContext.h"

#include "core/error/ErrorCodes.h"
#include "core/error/ThreadErrorState.h"
#include "core/file/File.h"
#include "core/string/Path.h"
#include "core/string/String.h"
#include "engine/storage/LooseFile.h"
#include "engine/storage/StorageFileFactory.h"

#include <sys/stat.h>

#include <algorithm>

#include <climits>

namespace Quillmar::Torrent::Rasterbar {
namespace {

// The save path joined with an entry's path; empty when the entry's path
// is absolute or climbs out of the save path. An empty save path leaves
// the path relative.
std::string JoinSavePath(const std::string& savePath, const std::string& relative) {
    char joined[PATH_MAX];
    if (!Path::JoinContained(joined, sizeof joined, savePath.c_str(), relative.c_str())) return {};
    return joined;
}

std::vector<StorageEntry> MakeEntries(const lt::file_storage& files, const std::string& savePath,
                                      std::span<const Engine::FileKeys> keys) {
    std::vector<StorageEntry> entries;
    for (const lt::file_index_t index : files.file_range()) {
        const auto i = static_cast<std::size_t>(static_cast<int>(index));
        StorageEntry entry;
        entry.path = JoinSavePath(savePath, files.file_path(index));
        if (entry.path.empty()) return {};
        entry.size = files.file_size(index);
        if (i < keys.size()) {
            entry.type = keys[i].type;
            entry.tags = keys[i].tags;
            entry.streamVersion = keys[i].streamVersion;
        }
        // The library's own padding entries are fillers as well.
        if (files.pad_file_at(index)) entry.type = "alignment";
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace

StorageContext::StorageContext(const lt::file_storage& files, std::string savePath,
                               std::span<const Engine::FileKeys> keys, EntryAcceptance accepts,
                               std::unique_ptr<ProgressCallback> callback, FreeSpaceFunction freeSpace)
    : files_(files),
      savePath_(std::move(savePath)),
      entries_(MakeEntries(files, savePath_, keys)),
      accepts_(std::move(accepts)),
      callback_(std::move(callback)),
      freeSpace_(freeSpace ? std::move(freeSpace) : FreeSpaceFunction(&File::GetFreeSpace)),
      map_(files.piece_length(), files.num_pieces()) {}

bool StorageContext::CreateFiles() {
    if (initialised_) return true;
    if (entries_.size() != static_cast<std::size_t>(files_.num_files())) {
        Error::SetLastError(Error::kOpenFailed);
        return false;
    }
    if (!MakeSaveFolder()) {
        // Not a full disk: the folder cannot be there (a file of that name,
        // a folder the user may not write).
        Error::SetLastError(Error::kOpenFailed);
        return false;
    }
    if (!HasEnoughDiskSpace()) {
        Error::SetLastError(Error::kDiskFull);
        return false;
    }
    std::int64_t total = 0;
    initialised_ = map_.Build(entries_, total, callback_.get(), accepts_);
    if (initialised_) Error::SetLastError(0);
    return initialised_;
}

bool StorageContext::MakeSaveFolder() {
    if (savePath_.empty()) return true;
    File::CreateDirectoryPrivate(savePath_.c_str(), true);
    struct stat status {};
    return ::stat(savePath_.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::int64_t StorageContext::FreeSpace() const {
    // With a trailing separator the folder itself is measured.
    std::string folder = savePath_.empty() ? std::string(".") : savePath_;
    if (!Path::IsSeparator(folder.back())) folder += '/';
    return freeSpace_(folder.c_str());
}

bool StorageContext::HasEnoughDiskSpace() {
    const std::int64_t free = FreeSpace();
    const DiskNeed need = MeasureDiskNeed();
    return free > need.missing + need.mergeReserve + kFreeSpaceMargin;
}

std::int64_t StorageContext::SumMissingBytes() const { return MeasureDiskNeed().missing; }

StorageContext::DiskNeed StorageContext::MeasureDiskNeed() const {
    DiskNeed need;
    for (const StorageEntry& entry : entries_) {
        if (String::EqualI(Path::FindFileName(entry.path.c_str()), "alignment") ||
            String::EqualI(entry.type.c_str(), "alignment") || !IsStreamingEntryAccepted(entry, accepts_))
            continue;
        FileInfo info;
        const std::int64_t existing =
            File::GetFileInfo(entry.path.c_str(), info) && info.kind == FileKind::kFile ? info.size : 0;
        if (String::EqualI(entry.type.c_str(), "streaming") || existing == entry.size) {
            // A storage file holds its content in place.
            if (entry.size > existing) need.missing += entry.size - existing;
            continue;
        }
        // A loose entry still downloading: what its journal lacks, and a
        // whole second copy while the journal is merged.
        need.missing += entry.size - LooseFile::PresentBytesOf(entry.path, entry.size);
        need.mergeReserve = std::max(need.mergeReserve, entry.size);
    }
    return need;
}

}  // namespace Quillmar::Torrent::Rasterbar
