// Opening a storage file: the lock, the retried content open, loading the
// trailer and bitfield, and rebuilding the header of a new or damaged file.

#include "archive/storage/PartialFile.h"

#include "archive/storage/LocalityFactory.h"
#include "core/error/ErrorCodes.h"
#include "core/error/ThreadErrorState.h"
#include "core/file/FileStack.h"
#include "core/file/Preallocate.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace Quillmar::Storage {
namespace {

// Read, write, share read and write, positioned at the end, fast and then slow preallocation.
constexpr FileOpenMode::Bits kContentOpenMode =
    FileOpenMode::kRead | FileOpenMode::kWrite | FileOpenMode::kShareRead | FileOpenMode::kShareWrite |
    FileOpenMode::kAppend | FileOpenMode::kAllowFastPreallocation | FileOpenMode::kAllowSlowPreallocation;
// Pins the combined bits, so a changed flag value stops the build instead of quietly altering how
// storage files are opened.
static_assert(kContentOpenMode == 0x620f);

// Sleeps before the second to eleventh attempts of the content open.
constexpr std::uint32_t kRetryDelays[] = {100, 500, 1000, 2000, 3000, 5000, 7000, 10000, 12000, 15000};

bool EnsureDirectory(FileLayer* layer, const std::string& path) {
    const std::size_t cut = path.find_last_of("/\\");
    // A bare file name, or one directly under the root, has no directory to create.
    if (cut == std::string::npos || cut == 0) return true;
    const std::string directory = path.substr(0, cut);
    if (File::GetPathKindOnLayer(layer, directory.c_str()) == FileKind::kDirectory) return true;
    File::CreateDirectory(directory.c_str(), true, true);
    // Success is judged by looking again, not by the result of the creation, so a directory that
    // someone else created in the meantime also counts.
    return File::GetPathKindOnLayer(layer, directory.c_str()) == FileKind::kDirectory;
}

// The longest sleep between two looks at the params' callback.
constexpr std::uint32_t kStopCheckInterval = 100;

// Whether the opener asked to stop; a callback that answers "stop" marks
// the params so.
bool StopRequested(ProgressParams* params) {
    if (params == nullptr) return false;
    // A stop is final: once the status says so, the callback is not asked again.
    if (params->status == ProgressParams::kStopped) return true;
    if (params->callback != nullptr && !params->callback(0, params->callbackObject)) {
        params->status = ProgressParams::kStopped;
        return true;
    }
    return false;
}

// Sleeps, in slices when there is a callback to look at after each; false
// on a stop.
bool SleepUnlessStopped(const StorageClock& clock, std::uint32_t milliseconds, ProgressParams* params) {
    // Without a callback nothing can ask for a stop during the sleep, so it is taken in one piece
    // and the status is looked at once afterwards.
    if (params == nullptr || params->callback == nullptr) {
        clock.sleep(milliseconds);
        return !StopRequested(params);
    }
    while (milliseconds > 0) {
        // A delay of 250 ms becomes sleeps of 100, 100 and 50, with a look at the callback after
        // each.
        const std::uint32_t slice = std::min(milliseconds, kStopCheckInterval);
        clock.sleep(slice);
        milliseconds -= slice;
        if (StopRequested(params)) return false;
    }
    return true;
}

}  // namespace

// Uses layout_.blockCount, so layout_ must already describe the bitfield passed in. The old
// bitfield is released first; if sharing then fails, bitfield_ is null and no block counts as
// present.
bool PartialFile::ShareAs(BitfieldPtr bitfield) {
    IBitfieldFactory* factory = GetLocalityFactory();
    if (factory == nullptr || bitfield == nullptr) return false;
    ReleaseBitfield(std::move(bitfield_));
    bitfield_ = factory->ShareBitfield(path_, static_cast<std::uint64_t>(layout_.blockCount), std::move(bitfield));
    return bitfield_ != nullptr;
}

// Every size in the trailer is checked against the file's length before
// anything is allocated or read by it.
bool PartialFile::LoadFromTrailer(std::int64_t fileLength) {
    // A file shorter than a trailer would give a negative read offset below.
    if (fileLength < static_cast<std::int64_t>(kTrailerSize)) return false;
    std::array<std::uint8_t, kTrailerSize> bytes{};
    if (!File::ReadAtExact(handle_.get(), bytes.data(), fileLength - kTrailerSize, kTrailerSize)) return false;
    const std::optional<StorageTrailer> trailer = DecodeTrailer(bytes);
    if (!trailer) return false;
    const std::optional<StorageLayout> stored = StorageLayout::Of(trailer->dataSize, trailer->blockSize);
    // The parts must fill the file exactly; a file that was cut off or has grown is treated as
    // damaged even if its last bytes decode as a trailer.
    if (!stored || static_cast<std::uint64_t>(fileLength) - kTrailerSize != stored->dataSize + stored->bitfieldSize)
        return false;
    // The block size is deliberately absent from this check: the stored one replaces the opener's
    // below, so files with another block size stay usable.
    if (stored->dataSize != layout_.dataSize || !SameStreamVersion(trailer->streamVersion, streamVersion_))
        return false;

    IBitfieldFactory* factory = GetLocalityFactory();
    if (factory == nullptr) return false;
    BitfieldPtr bits = factory->CreateBitfield(static_cast<std::uint64_t>(stored->blockCount));
    if (bits == nullptr) return false;
    if (stored->bitfieldSize > 0 &&
        !File::ReadAtExact(handle_.get(), bits->Data(), static_cast<std::int64_t>(stored->dataSize),
                           static_cast<std::uint32_t>(stored->bitfieldSize))) {
        ReleaseBitfield(std::move(bits));
        return false;
    }
    const StorageLayout opened = layout_;
    // Switched before ShareAs, which reads the block count from layout_. On failure the opener's
    // layout returns, because Initialize goes on to rebuild the file with it.
    layout_ = *stored;
    if (!ShareAs(std::move(bits))) {
        layout_ = opened;
        return false;
    }
    // Digest and completeness come from the bitfield that ShareAs put in place, which is the one
    // later reads and Close work with.
    loadedDigest_ = BitfieldDigest();
    complete_ = bitfield_->AllSet(layout_.blockCount);
    return true;
}

// Chooses among three cases: a file exactly as long as the content is taken as complete, one with
// a fitting trailer is loaded, and anything else starts again empty. Failed lets the opener try
// again after a delay; GiveUp ends its attempts.
PartialFile::InitResult PartialFile::Initialize() {
    if (initialised_ || handle_ == nullptr) return InitResult::Failed;
    FileInfo info;
    if (!File::CopyHandleInfo(handle_.get(), info)) return InitResult::Failed;
    IBitfieldFactory* factory = GetLocalityFactory();
    if (factory == nullptr) return InitResult::Failed;

    if (static_cast<std::uint64_t>(info.size) == layout_.dataSize) {
        // A complete plain file: every block present; the header is appended.
        BitfieldPtr bits = factory->CreateBitfield(static_cast<std::uint64_t>(layout_.blockCount));
        if (bits == nullptr) return InitResult::Failed;
        // Sets whole bytes, including spare bits behind the last block when the block count does
        // not fill them.
        std::memset(bits->Data(), 0xFF, bits->Bytes().size());
        complete_ = true;
        if (!ShareAs(std::move(bits))) return InitResult::Failed;
        const InitResult rebuilt = RebuildHeader();
        if (rebuilt == InitResult::Done) loadedDigest_ = BitfieldDigest();
        return rebuilt;
    }

    if (LoadFromTrailer(info.size)) return InitResult::Done;

    // New or damaged: start again with every block missing. Without the lock
    // the file cannot be rebuilt, and its stale layout must not be used.
    complete_ = false;
    // layout_ is still the opener's here, since LoadFromTrailer replaces it for good only when it
    // succeeds.
    if (!ShareAs(factory->CreateBitfield(static_cast<std::uint64_t>(layout_.blockCount)))) return InitResult::Failed;
    if (IsReadOnly()) return InitResult::Failed;
    params_.targetSize = layout_.TotalSize();
    // A sparse file skips this, as reserving the full size up front would defeat its purpose.
    if (!params_.sparse && !File::Preallocate(handle_.get(), &params_)) return InitResult::Failed;
    const InitResult rebuilt = RebuildHeader();
    // Memory and disk agree at this point, so Close rewrites the whole bitfield only if bits
    // change later.
    if (rebuilt == InitResult::Done) loadedDigest_ = BitfieldDigest();
    return rebuilt;
}

bool PartialFile::WriteTrailer() {
    const auto bytes = EncodeTrailer({streamVersion_, layout_.dataSize, layout_.blockSize});
    // This places the trailer at the very end of the file, where LoadFromTrailer looks for it by
    // counting back from the file's length.
    const auto offset = static_cast<std::int64_t>(layout_.dataSize) + layout_.bitfieldSize;
    return File::WriteAtBuffer(handle_.get(), bytes.data(), offset, kTrailerSize);
}

// Sets the size, then writes bits and trailer, each step only if those before it worked. The
// trailer comes last because a fitting one makes LoadFromTrailer accept the file, so it must not
// be written over bits that failed.
PartialFile::InitResult PartialFile::RebuildHeader() {
    if (IsReadOnly()) return InitResult::Failed;
    const auto total = static_cast<std::int64_t>(layout_.TotalSize());
    FileInfo info;
    bool ok = File::CopyHandleInfo(handle_.get(), info);
    // Also shortens a file that is too long; otherwise the trailer would not end at the file's end
    // and the next load would reject it.
    if (ok && info.size != total) ok = File::SetEndOfFile(handle_.get(), total, kFromBegin);
    if (ok && layout_.blockCount > 0) ok = WriteBitfieldBlocks(0, layout_.blockCount - 1);
    if (ok) ok = WriteTrailer();
    // The flush stands on the left so that it runs even after a failure, while ok still keeps that
    // failure.
    ok = File::Flush(handle_.get()) && ok;
    if (ok) return InitResult::Done;
    if (Error::GetLastError() == Error::kDiskFull)
        Error::Push(Error::kDiskFull, "Failed to create data archive - Insufficient disk space",
                    Error::kSourceStorageHeaderRebuild);
    Error::Push(0, "Storage::PartialFile::RebuildHeader - Failed to write to disk", Error::kSourceStorageHeaderRebuild);
    // A failed write is not retried, unlike the Failed results, since the opener would only meet
    // the same disk again.
    return InitResult::GiveUp;
}

// Gives the space of missing runs back to the file system.
void PartialFile::MakeSparse() {
    FileInfo info;
    if (!File::CopyHandleInfo(handle_.get(), info)) return;
    if (info.sizeOnDisk > 0 && info.sizeOnDisk > info.size) return;
    // Failing here costs only disk space: the file has already been opened and stays usable as it
    // is.
    if (!File::SupportsSparseFiles(path_.c_str()) || !File::SetSparse(handle_.get(), false)) return;
    std::uint64_t position = 0;
    BlockRun run;
    while (position < layout_.dataSize && !FirstMissingBlock(position, layout_.dataSize - position, run) &&
           run.length > 0) {
        File::ZeroRange(handle_.get(), static_cast<std::int64_t>(run.offset), static_cast<std::int64_t>(run.length));
        // The run was ended by a present block, so the next search starts on that block and passes
        // over it.
        position = run.offset + run.length;
    }
}

std::unique_ptr<PartialFile> OpenStorageFile(FileLayer* layer, std::string_view path, std::uint64_t dataSize,
                                             std::int32_t streamVersion, ProgressParams* params,
                                             const StorageClock& clock) {
    // The default block size applies to new, plain or rebuilt files; an existing file's trailer
    // brings its own.
    const std::optional<StorageLayout> layout = StorageLayout::Of(dataSize, kDefaultBlockSize);
    const std::string pathText(path);
    if (!layout || pathText.empty() || !EnsureDirectory(layer, pathText)) return nullptr;

    StorageLock lock(pathText + ".lock");
    lock.Take();  // without it the file is used read-only
    // The first attempt has no delay, and each later one takes the entry before its number, so
    // attempt 1 waits 100 ms and attempt 10 waits 15 s. When all fail, the sleeps add up to 55.6
    // s.
    for (std::size_t attempt = 0; attempt <= std::size(kRetryDelays); ++attempt) {
        if (StopRequested(params)) break;
        if (attempt > 0 && !SleepUnlessStopped(clock, kRetryDelays[attempt - 1], params)) break;

        FileHandle* opened = nullptr;
        if (!File::OpenOnLayer(layer, pathText.c_str(), kContentOpenMode, opened)) continue;
        // The lock moves into the file only after a successful open, so a failed open leaves it
        // here for the next attempt.
        std::unique_ptr<PartialFile> file(new PartialFile(*layout, streamVersion, File::FileHandlePtr(opened), params,
                                                          pathText, std::move(lock), clock));
        // An empty file is made sparse before Initialize extends it, so that its full size need
        // not be allocated first.
        if (file->params_.sparse && file->lock_.Held()) {
            FileInfo info;
            if (File::CopyHandleInfo(opened, info) && info.sizeOnDisk == 0) File::SetSparse(opened, false);
        }
        const PartialFile::InitResult result = file->Initialize();
        if (result == PartialFile::InitResult::Done) {
            // Set only now, because Close writes bits back only for an initialised file; a
            // half-opened one must leave the disk alone.
            file->initialised_ = true;
            if (file->params_.sparse && file->lock_.Held()) file->MakeSparse();
            return file;
        }
        // The file worked on its own copy of the params, so a stop noted there must be copied back
        // for StopRequested to see it.
        if (params != nullptr) params->status = file->params_.status;
        // Taken back before the file is destroyed, as its destructor releases the lock it holds
        // and the next attempt would run without it.
        lock = std::move(file->lock_);
        file.reset();
        if (result == PartialFile::InitResult::GiveUp) break;
    }
    lock.Release();
    return nullptr;
}

namespace {
// Atomic, so the template can be set on one thread while another opens a file.
std::atomic<const FileTemplate*> streamingLayer{nullptr};
}  // namespace

// Only the pointer is kept, so the template must live as long as files may be opened this way.
// Null switches the search off.
void SetStreamingLayerTemplate(const FileTemplate* layerTemplate) { streamingLayer = layerTemplate; }

std::unique_ptr<PartialFile> OpenStreamingStorageFile(std::string_view path, std::uint64_t dataSize,
                                                      std::int32_t streamVersion, ProgressParams* params,
                                                      const StorageClock& clock) {
    // The storage file is the streaming layer's own content: opened below it.
    FileLayer* layer = File::TopLayer();
    // With the streaming layer on the stack, the layer right below it is used; with no template
    // set, or its layer not found, the top layer stays.
    if (const FileTemplate* streaming = streamingLayer.load())
        if (FileLayer* found = File::FindLayer(*streaming)) layer = found->next;
    return OpenStorageFile(layer, path, dataSize, streamVersion, params, clock);
}

}  // namespace Quillmar::Storage
