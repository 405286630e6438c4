#include "core/file/FileStack.h"

#include <type_traits>

#include "core/error/ThreadErrorState.h"
#include "core/module/ModuleRegistry.h"

namespace Quillmar {

namespace {

// Never torn down by static destruction: only the module shutdown ends it.
static_assert(std::is_trivially_destructible_v<FileStack>);
constinit FileStack processStack{FileStack::kWorkingLayers};

consteval FileTemplate MakeNullLayer() {
    FileTemplate result;
    for (auto& slot : result.slots) slot = &File::ReturnFalse;
    result.slots[SlotOf(FileOp::Shutdown)] = &File::ReturnTrue;
    return result;
}

struct FileModule {
    ModuleRef reference{"Quillmar::File", &File::ShutdownStack};
    FileModule() {
        // The shutdown at exit may still report errors, and it releases
        // "Quillmar::ThreadLocalStorage", whose shutdown walks the thread-local
        // registry: that registry is a static made on first use, so make it
        // now, before this object, for it to be destroyed after this object.
        Error::GetThreadState();
        ModuleRegistry::AddDependency("Quillmar::File", "Quillmar::Memory");
        ModuleRegistry::AddDependency("Quillmar::File", "Quillmar::ThreadLocalStorage");
        ModuleRegistry::AddDependency("Quillmar::File", "Quillmar::Inode");
    }
} fileModule;

}  // namespace

const FileTemplate FileStack::NullLayer = MakeNullLayer();
const FileTemplate* const FileStack::kWorkingLayers[2] = {&FileStack::NullLayer, &FileStack::PosixLayer};

FileStack& FileStack::Process() noexcept { return processStack; }

FileStack::Layer* FileStack::Build(LayerStack& base) {
    auto& stack = static_cast<FileStack&>(base);
    return stack.BuildChain(stack.layers_);
}

void FileStack::Teardown() {
    FileRequest request;
    request.op = FileOp::Shutdown;
    Shutdown(request);
}

namespace File {

FileLayer* PushLayer(const FileTemplate& layerTemplate) { return processStack.PushLayer(layerTemplate); }

bool PopLayer(const FileTemplate& layerTemplate) { return processStack.PopLayer(layerTemplate); }

FileLayer* FindLayer(const FileTemplate& layerTemplate) {
    // Before the first file operation only the start record (its own
    // identity) is there: build the working stack so its layers can be found.
    FileLayer* top = processStack.Top();
    if (top != nullptr && top->identity == top) {
        FileRequest request;
        request.op = FileOp::GetRootLength;
        processStack.Dispatch(request);
    }
    return processStack.FindLayer(layerTemplate);
}

FileLayer* TopLayer() { return processStack.Top(); }

void ShutdownStack() { processStack.Teardown(); }

}  // namespace File

}  // namespace Quillmar
