/*
 * Turns each operation on an open file into a zeroed FileRequest, sends it down the layer stack
 * and copies the results back out. Small builders fill the fields that many operations share, and
 * the Run helpers send the request and decide what the caller gets to see. No state is kept
 * between calls: what belongs to an open file lives in its FileHandle, which comes from an open
 * and must not be used after Close. Except in OpenOnLayer, the top layer is looked up anew for
 * each request.
 */
#include "core/file/File.h"
#include "core/file/FileStack.h"
#include "core/memory/Memory.h"
#include "core/string/String.h"

namespace Quillmar::File {

namespace {

// Handed out by address, and CopyHandleInfo recognises a failure by that address. The size of -1
// lets other callers tell it from an empty file.
constexpr FileInfo kMissingHandleInfo{nullptr, -1, 0, 0, 0, 0, 0, FileKind::kMissing, false};

FileRequest HandleRequest(FileOp op, FileHandle* handle) {
    FileRequest request;
    request.op = op;
    request.handle = handle;
    return request;
}

bool RunOnTop(FileRequest& request) { return Execute(TopLayer(), request); }

bool RunHandle(FileOp op, FileHandle* handle) {
    FileRequest request = HandleRequest(op, handle);
    return RunOnTop(request);
}

bool RunFromOrigin(FileOp op, FileHandle* handle, std::int64_t value, std::uint32_t origin) {
    FileRequest request = HandleRequest(op, handle);
    request.value = value;
    request.originOrFlags = origin;
    return RunOnTop(request);
}

// Reads and writes share the request's one mutable buffer pointer, hence the cast; layers must
// only read through it for Write and WriteAt.
FileRequest TransferRequest(FileOp op, FileHandle* handle, const void* buffer, std::uint32_t count) {
    FileRequest request = HandleRequest(op, handle);
    request.buffer = const_cast<void*>(buffer);
    request.count = count;
    return request;
}

bool RunRead(FileRequest& request, std::uint32_t& count) {
    // The request must already hold the wanted size, since this clears the caller's variable.
    count = 0;
    if (!RunOnTop(request)) return false;
    count = request.count;
    return true;
}

bool RunWrite(FileRequest& request, std::uint32_t& count) {
    const bool written = RunOnTop(request);
    // Copied on failure too, so a partial write can be reported. A layer that refuses without
    // touching the request leaves the requested size here, so only the return value tells success.
    count = request.count;
    return written;
}

}  // namespace

bool OpenOnLayer(FileLayer* layer, const char* path, FileOpenMode::Bits mode, FileHandle*& out) {
    FileRequest request = HandleRequest(FileOp::Open, nullptr);
    request.path = path;
    request.openMode = mode;
    if (!Execute(layer, request)) return false;
    // Reached only on success; a failed open leaves the caller's pointer as it was.
    out = request.handle;
    return true;
}

bool Open(const char* path, FileOpenMode::Bits mode, FileHandle*& out) {
    return OpenOnLayer(TopLayer(), path, mode, out);
}

bool Close(FileHandle* handle) { return RunHandle(FileOp::Close, handle); }

bool Reopen(FileHandle* handle, FileOpenMode::Bits mode) {
    FileRequest request = HandleRequest(FileOp::Reopen, handle);
    request.openMode = mode;
    return RunOnTop(request);
}

bool ReopenByName(FileHandle*& holder) {
    if (holder == nullptr) return false;
    // Close frees the name along with the handle, so a copy must outlive it. If copying fails, the
    // file is still open and the holder unchanged.
    char* name = String::DuplicateHere(holder->name);
    if (name == nullptr) return false;
    // For example, 0x103 (read, write, create-always) becomes 0x1003: read, write, open-existing.
    const FileOpenMode::Bits mode = (holder->openMode & ~FileOpenMode::kCreateBits) | FileOpenMode::kOpenExisting;
    Close(holder);
    // Open does not write to the holder when it fails, so without this it would keep pointing at
    // the freed handle.
    holder = nullptr;
    const bool opened = Open(name, mode, holder);
    Memory::Free(name);
    return opened;
}

bool Flush(FileHandle* handle) { return RunHandle(FileOp::Flush, handle); }

const FileInfo* GetHandleInfo(FileHandle* handle) {
    FileRequest request = HandleRequest(FileOp::GetFileInfo, handle);
    if (handle == nullptr || !RunOnTop(request)) return &kMissingHandleInfo;
    return request.info;
}

bool CopyHandleInfo(FileHandle* handle, FileInfo& out) {
    const FileInfo* info = GetHandleInfo(handle);
    if (info == &kMissingHandleInfo) return false;
    out = *info;
    return true;
}

bool Read(FileHandle* handle, void* buffer, std::uint32_t& count) {
    FileRequest request = TransferRequest(FileOp::Read, handle, buffer, count);
    return RunRead(request, count);
}

bool ReadExact(FileHandle* handle, void* buffer, std::uint32_t count) {
    // Read overwrites its count, so the wanted size stays in `count` for comparison. Asking for
    // 100 bytes with 60 left gives done = 60 and false, though the buffer has been partly filled.
    std::uint32_t done = count;
    return Read(handle, buffer, done) && done == count;
}

bool ReadAt(FileHandle* handle, void* buffer, std::int64_t offset, std::uint32_t& count, std::uint32_t flags) {
    FileRequest request = TransferRequest(FileOp::ReadAt, handle, buffer, count);
    request.value = offset;
    request.originOrFlags = flags;
    return RunRead(request, count);
}

bool ReadAtExact(FileHandle* handle, void* buffer, std::int64_t offset, std::uint32_t count, std::uint32_t flags) {
    std::uint32_t done = count;
    return ReadAt(handle, buffer, offset, done, flags) && done == count;
}

bool Write(FileHandle* handle, const void* data, std::uint32_t& count) {
    FileRequest request = TransferRequest(FileOp::Write, handle, data, count);
    return RunWrite(request, count);
}

// The count is a by-value copy, so the number of bytes written is dropped.
bool WriteBuffer(FileHandle* handle, const void* data, std::uint32_t count) { return Write(handle, data, count); }

bool WriteAt(FileHandle* handle, const void* data, std::int64_t offset, std::uint32_t& count, std::uint32_t flags) {
    FileRequest request = TransferRequest(FileOp::WriteAt, handle, data, count);
    request.value = offset;
    request.originOrFlags = flags;
    return RunWrite(request, count);
}

bool WriteAtBuffer(FileHandle* handle, const void* data, std::int64_t offset, std::uint32_t count,
                   std::uint32_t flags) {
    return WriteAt(handle, data, offset, count, flags);
}

bool GetPosition(FileHandle* handle, std::int64_t& position) {
    FileRequest request = HandleRequest(FileOp::GetPosition, handle);
    if (!RunOnTop(request)) return false;
    position = request.value;
    return true;
}

bool SetPosition(FileHandle* handle, std::int64_t offset, std::uint32_t origin) {
    return RunFromOrigin(FileOp::SetPosition, handle, offset, origin);
}

bool SetEndOfFile(FileHandle* handle, std::int64_t size, std::uint32_t origin) {
    return RunFromOrigin(FileOp::SetEndOfFile, handle, size, origin);
}

bool SetLastWriteTime(FileHandle* handle, CoreTime time) {
    FileRequest request = HandleRequest(FileOp::SetAttributes, handle);
    request.inlineInfo.lastWriteTime = time;
    // Flags the time alone, so the record's zero attributes are not applied.
    request.setFlags = kSetLastWriteTime;
    return RunOnTop(request);
}

bool SetSparse(FileHandle* handle, bool zeroContent) {
    FileRequest request = HandleRequest(FileOp::SetSparse, handle);
    request.zeroContent = zeroContent;
    return RunOnTop(request);
}

bool ZeroRange(FileHandle* handle, std::int64_t offset, std::int64_t length) {
    FileRequest request = HandleRequest(FileOp::ZeroRange, handle);
    // With offset 4096 and length 8192 the range is bytes 4096 to 12287.
    request.value = offset;
    request.length = length;
    return RunOnTop(request);
}

}  // namespace Quillmar::File
