#pragma once
// The streaming layer of the file-layer stack (FileStack_Streaming): a path
// the manifest store knows is served from a partial storage file at that
// path, its missing blocks fetched on demand from the entry's sources,
// written into the storage file (and so marked present) and counted in the
// transfer-rate meter. Every other path and handle goes to the layers below.
// Nothing in this program pushes the layer.

#include <cstdint>

#include "core/file/FileRequest.h"

namespace Quillmar::Streaming {

// The layer's template, for pushing and finding it on the file-layer stack.
extern const FileTemplate kStreamingLayer;

// A WriteAt flag: the data is already in the storage file; only count it
// as written.
inline constexpr std::uint32_t kWriteMarkOnly = 0x1;

// Pushes the layer on the process stack (null on failure) and takes it off again.
FileLayer* PushStreamingLayer();
bool PopStreamingLayer();

}  // namespace Quillmar::Streaming
