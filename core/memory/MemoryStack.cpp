/*
 * Each memory call is packed into an AllocRequest, sent through the layer chain by Dispatch and
 * answered in the same request: a block comes back in `pointer`, a size in `size`. Build makes the
 * chain on a stack's first request, and Teardown sends the closing one, for the process stack by
 * way of Destroy.
 */
#include "core/memory/MemoryStack.h"

#include <cstdlib>
#include <new>
#include <type_traits>

#include "core/module/ModuleRegistry.h"

namespace Quillmar {

namespace {

constexpr const char* kMemoryModule = "Quillmar::Memory";

// Never torn down by static destruction: only the module shutdown ends it.
static_assert(std::is_trivially_destructible_v<MemoryStack>);
// Constant initialisation makes it ready before dynamic initialisers run, so static objects
// elsewhere can allocate while they are being constructed.
constinit MemoryStack processStack{MemoryStack::kWorkingLayers, true};

void ReleaseBootstrapReference() { ModuleRegistry::Release(kMemoryModule); }

AllocRequest MakeRequest(AllocOp op, void* pointer, std::int64_t size, std::uint32_t flags, const char* file, int line,
                         const char* tag) {
    AllocRequest request;
    request.op = op;
    request.pointer = pointer;
    request.size = size;
    request.flags = flags;
    request.file = file;
    request.line = line;
    request.tag = tag;
    return request;
}

}  // namespace

MemoryStack& MemoryStack::Process() noexcept { return processStack; }

void MemoryStack::Destroy() { processStack.Teardown(); }

// Runs once per stack, on its first request: builds a fresh chain from the
// templates (the start record is not part of it).
MemoryStack::Layer* MemoryStack::Build(LayerStack& base) {
    auto& stack = static_cast<MemoryStack&>(base);
    if (stack.holdsModuleReference_) {
        ModuleRegistry::AddRef(kMemoryModule);
        // Exit handlers run in reverse order of registration, so static objects completed after
        // this first request are destroyed before the reference is released.
        std::atexit(&ReleaseBootstrapReference);
    }
    return stack.BuildChain(stack.layers_);
}

void MemoryStack::Teardown() {
    AllocRequest request = MakeRequest(AllocOp::Shutdown, nullptr, 0, 0, __FILE__, __LINE__, "");
    Shutdown(request);
}

void* MemoryStack::Allocate(std::int64_t size, std::uint32_t flags, const char* file, int line, const char* tag) {
    AllocRequest request = MakeRequest(AllocOp::Allocate, nullptr, size, flags, file, line, tag);
    return Dispatch(request) ? request.pointer : nullptr;
}

void MemoryStack::Free(void* pointer, std::uint32_t flags, const char* file, int line, const char* tag) {
    if (pointer == nullptr) return;
    AllocRequest request = MakeRequest(AllocOp::Free, pointer, 0, flags, file, line, tag);
    Dispatch(request);
}

void* MemoryStack::Reallocate(void* pointer, std::int64_t size, std::uint32_t flags, const char* file, int line,
                              const char* tag) {
    AllocRequest request = MakeRequest(AllocOp::Reallocate, pointer, size, flags, file, line, tag);
    return Dispatch(request) ? request.pointer : nullptr;
}

std::int64_t MemoryStack::GetSize(const void* pointer, const char* file, int line) {
    AllocRequest request = MakeRequest(AllocOp::GetSize, const_cast<void*>(pointer), -1, 0, file, line, "");
    return Dispatch(request) ? request.size : -1;
}

std::recursive_mutex& MemoryStack::AllocatorLock() {
    // The mutex is built in the object's own bytes, so making the allocator's lock asks no
    // allocator for memory.
    std::call_once(lockOnce_, [this] { lock_ = new (lockStorage_) std::recursive_mutex; });
    return *lock_;
}

// Call only after the last use of the lock: `lockOnce_` is spent once the lock exists, so
// AllocatorLock would not build a second one.
void MemoryStack::DestroyAllocatorLock() {
    if (lock_ != nullptr) lock_->~recursive_mutex();
    lock_ = nullptr;
}

}  // namespace Quillmar
