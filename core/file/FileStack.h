#pragma once
// The file-layer stack: a LayerStack of FileRequests. The working stack is,
// bottom to top, the null layer (refuses everything, accepts Shutdown) and
// the POSIX layer (every operation on the real file system); other
// subsystems may push layers of their own above them. The process-wide
// stack builds itself on the first file operation and is shut down by the
// module "Quillmar::File".

#include <span>

#include "core/file/FileRequest.h"

namespace Quillmar {

class FileStack : public Stack::LayerStack<FileRequest, kFileOpCount> {
public:
    using Templates = std::span<const FileTemplate* const>;

    static const FileTemplate NullLayer;
    static const FileTemplate PosixLayer;
    static const FileTemplate* const kWorkingLayers[2];

    // `layers` are put together bottom first on the first request.
    constexpr explicit FileStack(Templates layers) noexcept : LayerStack(&FileStack::Build), layers_(layers) {}

    // The stack behind the File front ends.
    static FileStack& Process() noexcept;

    // Sends Shutdown through the stack and frees every layer; from then on
    // every operation yields false.
    void Teardown();

private:
    static Layer* Build(LayerStack& stack);

    Templates layers_;
};

namespace File {

// Pushes a copy of the template on the process stack; its empty slots run
// the layers below that implement them. Null when the allocation failed or
// the stack is shut down.
FileLayer* PushLayer(const FileTemplate& layerTemplate);
// Removes the top layer when it was copied from the template; false (and
// nothing changed) otherwise.
bool PopLayer(const FileTemplate& layerTemplate);
// The topmost layer copied from the template, or null.
FileLayer* FindLayer(const FileTemplate& layerTemplate);
// The top of the process stack (the start record before first use, null
// after shutdown).
FileLayer* TopLayer();
// The shutdown callback of module "Quillmar::File".
void ShutdownStack();

}  // namespace File

}  // namespace Quillmar
