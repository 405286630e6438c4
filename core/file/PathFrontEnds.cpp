/*
 * Turns plain by-path calls into a FileRequest and sends it down from the top layer of the stack.
 * The functions build the request in their own frame, fill in the fields their operation needs,
 * and RunOnTop passes it through Execute to Stack::Dispatch. Answers come back in the same
 * request, as a flag, a value, an info record or text in the caller's buffer. Queries for a kind
 * or a number fold failure into an ordinary value, kMissing or 0.
 */
#include "core/file/File.h"
#include "core/file/FileStack.h"

namespace Quillmar::File {

namespace {

// Leaves info alone: the request is returned by value, and a pointer to inlineInfo taken here
// could go on referring to the local object after a copy.
FileRequest PathRequest(FileOp op, const char* path) {
    FileRequest request;
    request.op = op;
    request.path = path;
    return request;
}

bool RunOnTop(FileRequest& request) { return Execute(TopLayer(), request); }

bool RunPath(FileOp op, const char* path) {
    FileRequest request = PathRequest(op, path);
    return RunOnTop(request);
}

}  // namespace

// The by-path front ends' record is the request's own: pointed at here,
// once the request has reached its final place.
bool Execute(FileLayer* layer, FileRequest& request) {
    // A record set by the caller is kept. GetPathKindOnLayer and GetFileInfo read through info
    // after success and rely on it being set here.
    if (request.info == nullptr) request.info = &request.inlineInfo;
    return Stack::Dispatch(layer, request);
}

bool SupportsSparseFiles(const char* rootPath) {
    FileRequest request = PathRequest(FileOp::SupportsSparseFiles, rootPath);
    // Success of the call and the answer are separate: a layer may succeed with resultFlag false.
    return RunOnTop(request) && request.resultFlag;
}

bool SetWorkingDirectory(const char* path) { return RunPath(FileOp::SetWorkingDirectory, path); }

bool GetWorkingDirectory(std::span<char> output) {
    // Cleared first, so a request that fails without writing leaves an empty string. An empty span
    // has no first byte to clear.
    if (!output.empty()) output[0] = '\0';
    FileRequest request = PathRequest(FileOp::GetWorkingDirectory, nullptr);
    request.output = output.data();
    request.outputSize = static_cast<std::uint32_t>(output.size());
    return RunOnTop(request);
}

bool EnumerateDirectory(const char* path, void* userData, EnumerationCallback callback, std::uint32_t flags) {
    FileRequest request = PathRequest(FileOp::EnumerateDirectory, path);
    request.enumerationUserData = userData;
    request.enumerationCallback = callback;
    request.originOrFlags = flags;
    return RunOnTop(request);
}

std::int32_t GetPathKindOnLayer(FileLayer* layer, const char* path) {
    // A null path and a failed request both read as kMissing, so callers cannot tell them from a
    // path that does not exist.
    if (path == nullptr) return FileKind::kMissing;
    FileRequest request = PathRequest(FileOp::GetPathKind, path);
    return Execute(layer, request) ? request.info->kind : FileKind::kMissing;
}

std::int32_t GetPathKind(const char* path) { return GetPathKindOnLayer(TopLayer(), path); }

bool IsDirectory(const char* path) { return GetPathKind(path) == FileKind::kDirectory; }

// Not the opposite of IsDirectory: for a missing path both answer false.
bool IsPlainFile(const char* path) { return GetPathKind(path) == FileKind::kFile; }

// False also covers failure, so a missing file reads as not read-only.
bool IsReadOnly(const char* path) { return RunPath(FileOp::IsReadOnly, path); }

bool GetFileInfo(const char* path, FileInfo& out) {
    // The POSIX layer takes a null path as a query on the request's handle, and this request is
    // given none.
    if (path == nullptr) return false;
    FileRequest request = PathRequest(FileOp::GetFileInfo, path);
    if (!RunOnTop(request)) return false;
    // The record may lie inside the local request, so it is copied out before that goes away. On
    // failure the caller's record stays untouched.
    out = *request.info;
    return true;
}

std::int64_t GetFreeSpace(const char* path) {
    FileRequest request = PathRequest(FileOp::GetFreeSpace, path);
    // 0 stands for a full volume as well as for a failed request.
    return RunOnTop(request) ? request.value : 0;
}

std::int64_t GetRootLength(const char* path) {
    FileRequest request = PathRequest(FileOp::GetRootLength, path);
    return RunOnTop(request) ? request.value : 0;
}

bool IsAbsolutePath(const char* path) { return RunPath(FileOp::IsAbsolutePath, path); }

bool MakeAbsolutePath(const char* path, std::span<char> output, std::uint32_t flags) {
    if (!output.empty()) output[0] = '\0';
    FileRequest request = PathRequest(FileOp::MakeAbsolutePath, path);
    request.output = output.data();
    request.outputSize = static_cast<std::uint32_t>(output.size());
    request.originOrFlags = flags;
    return RunOnTop(request);
}

bool CreateDirectory(const char* path, bool recursive, bool sharedAccess) {
    FileRequest request = PathRequest(FileOp::CreateDirectory, path);
    request.recursive = recursive;
    request.sharedAccess = sharedAccess;
    return RunOnTop(request);
}

bool CreateDirectoryPrivate(const char* path, bool recursive) { return CreateDirectory(path, recursive, false); }

// Sets no recursive flag, so the request's default applies.
bool RemoveDirectory(const char* path) { return RunPath(FileOp::RemoveDirectory, path); }

bool Delete(const char* path) { return RunPath(FileOp::Delete, path); }

bool Move(const char* path, const char* newPath) {
    FileRequest request = PathRequest(FileOp::Move, path);
    request.secondPath = newPath;
    return RunOnTop(request);
}

bool Copy(const char* source, const char* destination, bool overwrite) {
    FileRequest request = PathRequest(FileOp::Copy, source);
    request.secondPath = destination;
    request.overwrite = overwrite;
    return RunOnTop(request);
}

bool SetAttributes(const char* path, std::uint32_t attributes) {
    FileRequest request = PathRequest(FileOp::SetAttributes, path);
    // The wanted bits travel in the inline record, which Execute then makes the request's info.
    // Only kSetAttributeBits is set, so the record's unset write time is not applied.
    request.inlineInfo.attributes = attributes;
    request.setFlags = kSetAttributeBits;
    return RunOnTop(request);
}

}  // namespace Quillmar::File
