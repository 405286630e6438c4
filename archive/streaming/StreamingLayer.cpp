/*
 * Serves manifest paths from partial storage files and fills their gaps from the network as reads
 * need them. Open ties a new handle to a file object shared by the path's open handles, ReadAt
 * copies blocks from storage or fetches missing runs, and the last Close closes the storage. Each
 * slot first decides whether the path or handle is streamed and otherwise forwards the request
 * down the stack. The state lock guards the two maps and the reference counts, while a lock per
 * file covers the slower reads and writes.
 */
#include "archive/streaming/StreamingLayer.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "archive/storage/PartialFile.h"
#include "archive/storage/TransferRate.h"
#include "archive/streaming/BlockRing.h"
#include "archive/streaming/HttpSource.h"
#include "archive/streaming/Manifest.h"
#include "archive/streaming/PathIds.h"
#include "core/error/ErrorCodes.h"
#include "core/error/ThreadErrorState.h"
#include "core/file/FileStack.h"

namespace Quillmar::Streaming {

namespace {

// One streamed path while any handle holds it.
struct StreamedFile {
    // The key of this object in LayerState::files, kept so that the last Close can erase it.
    std::int32_t pathId = 0;
    ManifestEntry entry;
    std::unique_ptr<Storage::PartialFile> storage;
    std::unique_ptr<Storage::StorageSource> source;
    std::uint64_t size = 0;
    // Open handles on this file; changed under the LayerState lock, not under the file's own.
    int references = 0;
    std::mutex lock;  // one streamed read or write at a time
};

// A handle the layer made for a streamed path.
struct StreamedHandle {
    // The address of this member is what callers hold and what LayerState::handles is keyed by,
    // and its name points into the string below. The object therefore stays in one heap allocation
    // until it is closed.
    FileHandle handle;
    std::string name;
    std::shared_ptr<StreamedFile> file;
};

struct LayerState {
    // Recursive: opening a storage file asks the stack (this layer too) about its handles.
    std::recursive_mutex lock;
    // Keyed by path number, so different spellings of one path share a file.
    std::map<std::int32_t, std::shared_ptr<StreamedFile>> files;
    std::map<const FileHandle*, std::unique_ptr<StreamedHandle>> handles;
    std::mutex meterLock;  // the meter takes one feeder at a time
};

LayerState& State() {
    static LayerState state;
    return state;
}

// Null means the handle is not this layer's and the request should be forwarded. The shared
// pointer keeps the file object alive for the caller after the lock is dropped, even if another
// thread closes the handle meanwhile.
std::shared_ptr<StreamedFile> StreamedOf(const FileHandle* handle) {
    if (handle == nullptr) return nullptr;
    LayerState& state = State();
    std::lock_guard guard(state.lock);
    const auto it = state.handles.find(handle);
    return it != state.handles.end() ? it->second->file : nullptr;
}

// Fetches the whole blocks [start, end) (end cut at the content's end) from
// the source, writes them into the storage file and counts them.
bool FetchBlocks(StreamedFile& file, std::uint64_t start, std::uint64_t end, std::vector<std::uint8_t>& spare,
                 std::uint8_t*& bytes, std::optional<std::uint16_t>& reservation) {
    const std::uint64_t length = end - start;
    const std::uint32_t blockSize = file.storage->GetBlockSize();
    // Rounded up so that a short final block gets its own slot: 250 bytes in blocks of 100 need 3.
    const auto blocks = static_cast<std::uint32_t>((length + blockSize - 1) / blockSize);
    // Ring slots have a fixed size, so the ring is used only for storage files with that same
    // block size. The caller owns the reservation and must release it once it has copied the
    // bytes, also when the fetch fails.
    reservation = blockSize == BlockRing::kBlockSize ? BlockRing::Instance().Reserve(blocks) : std::nullopt;
    if (reservation) {
        bytes = BlockRing::Instance().Bytes(*reservation);
    } else {
        // The ring is busy: a buffer of this read's own.
        spare.resize(length);
        bytes = spare.data();
    }
    if (!file.source->Read(bytes, start, length)) return false;
    // The blocks become present; a storage file that cannot take them still serves this read.
    file.storage->Write(bytes, start, static_cast<std::uint32_t>(length));
    // The file lock does not cover the meter, since reads of different files can get here at the
    // same time.
    std::lock_guard guard(State().meterLock);
    Storage::ProcessTransferRate().AddBytes(length);
    return true;
}

// Walks the range block by block, reading present pieces from storage and fetching missing ones in
// runs. With blocks of 100, a size of 250 and a read of 100 at 150, blocks 1 and 2 missing, it
// fetches 100 to 250 and copies from byte 50 of that run.
bool StreamedRead(StreamedFile& file, std::uint8_t* out, std::uint64_t offset, std::uint32_t count,
                  std::uint32_t& done) {
    // Stays 0 on failure, even if earlier pieces have already been copied to the output.
    done = 0;
    // A read at or past the end succeeds with 0 bytes; one that crosses the end is cut there.
    if (offset >= file.size) return true;
    const std::uint64_t end = std::min<std::uint64_t>(offset + count, file.size);
    // Held across the fetch as well, so a second reader waiting for the same blocks can find them
    // stored when its turn comes.
    std::lock_guard guard(file.lock);
    if (file.storage == nullptr) {
        if (!file.source->Read(out, offset, end - offset)) return false;
        done = static_cast<std::uint32_t>(end - offset);
        return true;
    }
    const std::uint64_t blockSize = file.storage->GetBlockSize();
    for (std::uint64_t position = offset; position < end;) {
        const std::uint64_t block = position / blockSize;
        const std::uint64_t pieceEnd = std::min((block + 1) * blockSize, end);
        // Only the bytes needed from this block are tested, so a partly wanted block can be served
        // without looking at its remainder.
        if (file.storage->IsRangePresent(position, pieceEnd - position)) {
            if (!file.storage->Read(out + (position - offset), position, pieceEnd - position)) return false;
            position = pieceEnd;
            continue;
        }
        // A run of missing blocks, fetched whole in one go.
        std::uint64_t blocks = 1;
        // The run ends at the ring's limit, at the end of the request or before the first block
        // already present. The last block is tested up to the file size, as nothing exists beyond
        // it.
        while (blocks < BlockRing::kMaxRun && (block + blocks) * blockSize < end &&
               !file.storage->IsRangePresent((block + blocks) * blockSize,
                                             std::min(blockSize, file.size - (block + blocks) * blockSize)))
            ++blocks;
        // The run starts at the block boundary, which may lie before the position, because storage
        // takes whole blocks.
        const std::uint64_t runStart = block * blockSize;
        const std::uint64_t runEnd = std::min((block + blocks) * blockSize, file.size);
        std::vector<std::uint8_t> spare;
        std::uint8_t* bytes = nullptr;
        std::optional<std::uint16_t> reservation;
        const bool fetched = FetchBlocks(file, runStart, runEnd, spare, bytes, reservation);
        // The fetch may reach past the request; the copy must not, or it would overrun the
        // caller's buffer.
        const std::uint64_t copyEnd = std::min(runEnd, end);
        if (fetched) std::memcpy(out + (position - offset), bytes + (position - runStart), copyEnd - position);
        // Released after the copy, since the bytes lie in the ring, and before the failure return,
        // so that a failed fetch does not keep its slots.
        if (reservation) BlockRing::Instance().Release(*reservation);
        if (!fetched) return false;
        position = copyEnd;
    }
    done = static_cast<std::uint32_t>(end - offset);
    return true;
}

// Names under a directory reported by the layer below, then the manifest's.
struct Enumeration {
    void* userData;
    EnumerationCallback callback;
    std::set<std::string> reported;
    // Tells a callback that asked to stop from a layer below that merely had nothing to list; both
    // come back as false.
    bool stopped = false;
};

// Stands in for the caller's callback in the layers below. It notes the name, then passes on a
// copy of the entry with the caller's own user data put back.
bool ReportBelow(const DirectoryEntry& entry) {
    auto& walk = *static_cast<Enumeration*>(entry.userData);
    walk.reported.insert(entry.name);
    DirectoryEntry forwarded = entry;
    forwarded.userData = walk.userData;
    if (walk.callback(forwarded)) return true;
    walk.stopped = true;
    return false;
}

struct Slots {
    // The first open of a path creates the shared file; later opens add a handle and a reference.
    // The state lock is held throughout, so two threads opening the same path cannot both create
    // it.
    static bool Open(FileLayer& self, FileRequest& request) {
        if (request.path == nullptr) return File::ForwardToNext(self, request);
        const std::optional<ManifestEntry> entry = ManifestStore::Instance().Find(request.path);
        if (!entry) return File::ForwardToNext(self, request);
        const std::int32_t id = GetPathId(request.path);
        LayerState& state = State();
        std::lock_guard guard(state.lock);
        // The lookup inserts an empty slot for a new path, which is why the failure branch has to
        // erase it again.
        std::shared_ptr<StreamedFile>& file = state.files[id];
        if (file == nullptr) {
            auto made = std::make_shared<StreamedFile>();
            made->pathId = id;
            made->entry = *entry;
            made->size = entry->dataSize;
            // The storage file lives at the path itself, opened below this layer.
            made->storage = Storage::OpenStorageFile(self.next, request.path, entry->dataSize,
                                                     entry->StreamVersionNumber(), nullptr);
            if (made->storage == nullptr) {
                state.files.erase(id);
                Error::Push(0, "FileStack_Streaming::StreamingOpen - Unable to open the storage file",
                            Error::kSourceStreamingOpen);
                return false;
            }
            made->source = std::make_unique<Storage::HttpSource>(*entry);
            // Published only once both storage and source exist, so the map gets no half-built
            // file.
            file = std::move(made);
        }
        ++file->references;
        auto handle = std::make_unique<StreamedHandle>();
        handle->name = request.path;
        // Points at the handle's own copy of the name, since the request's string may not outlive
        // the call.
        handle->handle.name = handle->name.c_str();
        handle->handle.openMode = request.openMode;
        handle->handle.info.size = static_cast<std::int64_t>(file->size);
        handle->handle.info.kind = FileKind::kFile;
        handle->handle.info.isFile = true;
        handle->handle.info.attributes = FileAttribute::kNormal;
        handle->handle.infoValid = true;
        handle->file = file;
        request.handle = &handle->handle;
        state.handles.emplace(request.handle, std::move(handle));
        return true;
    }

    // Unlinks the handle under the lock. The last reference also takes the file out of the map, so
    // the next open of the path builds a new one.
    static bool Close(FileLayer& self, FileRequest& request) {
        LayerState& state = State();
        std::unique_ptr<StreamedHandle> handle;
        std::shared_ptr<StreamedFile> last;
        {
            std::lock_guard guard(state.lock);
            const auto it = state.handles.find(request.handle);
            if (it == state.handles.end()) return File::ForwardToNext(self, request);
            handle = std::move(it->second);
            state.handles.erase(it);
            if (--handle->file->references == 0) {
                // Keeps the file alive past the erase and the handle's destruction, until its
                // storage has been closed.
                last = handle->file;
                state.files.erase(handle->file->pathId);
            }
        }
        handle.reset();
        // The last close: the storage file keeps its bits on disk.
        if (last != nullptr && last->storage != nullptr) last->storage->Close();
        request.handle = nullptr;
        return true;
    }

    static bool Read(FileLayer& self, FileRequest& request) {
        // Streamed handles have no position: they are read at offsets only.
        if (StreamedOf(request.handle) != nullptr) return false;
        return File::ForwardToNext(self, request);
    }

    // The request's value is the offset, and its count is replaced by the number of bytes read.
    // That is less than asked at the end of the file and 0 on failure.
    static bool ReadAt(FileLayer& self, FileRequest& request) {
        const std::shared_ptr<StreamedFile> file = StreamedOf(request.handle);
        if (file == nullptr) return File::ForwardToNext(self, request);
        // A negative offset would turn into a huge unsigned one in the cast below.
        if (request.value < 0) return false;
        std::uint32_t done = 0;
        const bool ok = StreamedRead(*file, static_cast<std::uint8_t*>(request.buffer),
                                     static_cast<std::uint64_t>(request.value), request.count, done);
        request.count = done;
        return ok;
    }

    static bool WriteAt(FileLayer& self, FileRequest& request) {
        const std::shared_ptr<StreamedFile> file = StreamedOf(request.handle);
        if (file == nullptr) return File::ForwardToNext(self, request);
        if (request.value < 0 || file->storage == nullptr) return false;
        std::lock_guard guard(file->lock);
        const auto offset = static_cast<std::uint64_t>(request.value);
        // Marking needs just the range; the buffer is used only by a real write.
        return (request.originOrFlags & kWriteMarkOnly)
                   ? file->storage->MarkWritten(offset, request.count)
                   : file->storage->WriteUnaligned(request.buffer, offset, request.count);
    }

    static bool GetPathKind(FileLayer& self, FileRequest& request) {
        const std::optional<ManifestEntry> entry =
            request.path != nullptr ? ManifestStore::Instance().Find(request.path) : std::nullopt;
        if (!entry) return File::ForwardToNext(self, request);
        FileInfo& info = request.info != nullptr ? *request.info : request.inlineInfo;
        // An entry with no data stands for a directory, here as in GetFileInfo and
        // EnumerateDirectory. The answer goes into the request's inline info when the caller gave
        // no place for it.
        info.kind = entry->dataSize != 0 ? FileKind::kFile : FileKind::kDirectory;
        return true;
    }

    static bool GetFileInfo(FileLayer& self, FileRequest& request) {
        if (request.path == nullptr) {
            const std::shared_ptr<StreamedFile> file = StreamedOf(request.handle);
            if (file == nullptr) return File::ForwardToNext(self, request);
            // The result points into the handle itself and is valid only until the handle is
            // closed.
            request.info = &request.handle->info;
            return true;
        }
        const std::optional<ManifestEntry> entry = ManifestStore::Instance().Find(request.path);
        if (!entry) return File::ForwardToNext(self, request);
        FileInfo& info = request.info != nullptr ? *request.info : request.inlineInfo;
        info = FileInfo{};
        info.size = static_cast<std::int64_t>(entry->dataSize);
        info.kind = entry->dataSize != 0 ? FileKind::kFile : FileKind::kDirectory;
        info.isFile = entry->dataSize != 0;
        info.attributes = FileAttribute::kNormal;
        return true;
    }

    // Lists the layers below first, then adds the manifest names not yet seen.
    static bool EnumerateDirectory(FileLayer& self, FileRequest& request) {
        if (request.path == nullptr || request.enumerationCallback == nullptr)
            return File::ForwardToNext(self, request);
        Enumeration walk{request.enumerationUserData, request.enumerationCallback, {}};
        // A copy is changed, so the original request still holds the caller's callback for the
        // second half.
        FileRequest below = request;
        below.enumerationUserData = &walk;
        below.enumerationCallback = &ReportBelow;
        const bool listed = File::ForwardToNext(self, below);
        if (walk.stopped) return false;
        // The manifest's files and folders directly under the path.
        std::string prefix = NormalisePath(request.path);
        // The root already ends in '/'. For "/data" and the entry "/data/maps/a.bin", the rest is
        // "maps/a.bin" and the name reported is the directory "maps".
        if (prefix.back() != '/') prefix += '/';
        bool any = listed;
        for (const ManifestEntry& entry : ManifestStore::Instance().EntriesUnder(request.path)) {
            const std::string rest = NormalisePath(entry.path).substr(prefix.size());
            const std::size_t slash = rest.find('/');
            const std::string name = rest.substr(0, slash);
            // The insert also filters repeats within the manifest, so a folder holding many
            // entries is reported once.
            if (name.empty() || !walk.reported.insert(name).second) continue;
            any = true;
            const bool directory = slash != std::string::npos || entry.dataSize == 0;
            if (!request.enumerationCallback({request.path, name.c_str(), request.enumerationUserData, directory}))
                return false;
        }
        return any;
    }

    static bool Flush(FileLayer& self, FileRequest& request) {
        if (StreamedOf(request.handle) != nullptr) return true;
        return File::ForwardToNext(self, request);
    }

    static bool Delete(FileLayer& self, FileRequest& request) {
        // A streamed path stays: its storage file is the layer's.
        if (request.path != nullptr && ManifestStore::Instance().Find(request.path)) return true;
        return File::ForwardToNext(self, request);
    }

    // Empties both maps under the lock, then closes the storage files outside it, whatever their
    // reference counts. The layer's handles are destroyed here, so a handle pointer must not be
    // used afterwards.
    static bool Shutdown(FileLayer& self, FileRequest& request) {
        std::map<const FileHandle*, std::unique_ptr<StreamedHandle>> handles;
        std::map<std::int32_t, std::shared_ptr<StreamedFile>> files;
        {
            LayerState& state = State();
            std::lock_guard guard(state.lock);
            handles.swap(state.handles);
            files.swap(state.files);
        }
        for (auto& [id, file] : files)
            if (file->storage != nullptr) file->storage->Close();
        handles.clear();
        files.clear();
        ManifestStore::Instance().Release();
        return File::ForwardToNext(self, request);
    }
};

}  // namespace

const FileTemplate kStreamingLayer = MakeFileTemplate<Slots>();

FileLayer* PushStreamingLayer() {
    // The storage code learns of the template before the layer goes on the stack and can receive
    // requests.
    Storage::SetStreamingLayerTemplate(&kStreamingLayer);
    return File::PushLayer(kStreamingLayer);
}

bool PopStreamingLayer() { return File::PopLayer(kStreamingLayer); }

}  // namespace Quillmar::Streaming
