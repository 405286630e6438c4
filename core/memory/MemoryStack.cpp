#include "core/memory/MemoryStack.h"

#include <cstdlib>
#include <new>

#include "core/module/ModuleRegistry.h"

namespace Quillmar {

namespace {

constexpr const char* kMemoryModule = "Quillmar::Memory";

constinit MemoryStack processStack{MemoryStack::kWorkingLayers, true};

void ReleaseBootstrapReference() { ModuleRegistry::Release(kMemoryModule); }

}  // namespace

MemoryStack& MemoryStack::Process() noexcept { return processStack; }

void MemoryStack::Destroy() { processStack.Teardown(); }

// Runs once per stack, on its first request: builds a fresh chain from the
// templates (the start record is not part of it).
MemoryStack::Layer* MemoryStack::Build(LayerStack& base) {
  auto& stack = static_cast<MemoryStack&>(base);
  if (stack.holdsModuleReference_) {
    ModuleRegistry::AddRef(kMemoryModule);
    std::atexit(&ReleaseBootstrapReference);
  }
  return stack.BuildChain(stack.layers_);
}

void MemoryStack::Teardown() {
  AllocRequest request;
  request.op = AllocOp::Shutdown;
  request.file = __FILE__;
  request.line = __LINE__;
  Shutdown(request);
}

void* MemoryStack::Allocate(std::int64_t size, std::uint32_t flags, const char* file, int line,
                            const char* tag) {
  AllocRequest request;
  request.op = AllocOp::Allocate;
  request.size = size;
  request.flags = flags;
  request.file = file;
  request.line = line;
  request.tag = tag;
  return Dispatch(request) ? request.pointer : nullptr;
}

void MemoryStack::Free(void* pointer, std::uint32_t flags, const char* file, int line, const char* tag) {
  if (pointer == nullptr) return;
  AllocRequest request;
  request.op = AllocOp::Free;
  request.pointer = pointer;
  request.flags = flags;
  request.file = file;
  request.line = line;
  request.tag = tag;
  Dispatch(request);
}

void* MemoryStack::Reallocate(void* pointer, std::int64_t size, std::uint32_t flags, const char* file,
                              int line, const char* tag) {
  AllocRequest request;
  request.op = AllocOp::Reallocate;
  request.pointer = pointer;
  request.size = size;
  request.flags = flags;
  request.file = file;
  request.line = line;
  request.tag = tag;
  return Dispatch(request) ? request.pointer : nullptr;
}

std::int64_t MemoryStack::GetSize(const void* pointer, const char* file, int line) {
  AllocRequest request;
  request.op = AllocOp::GetSize;
  request.pointer = const_cast<void*>(pointer);
  request.size = -1;
  request.file = file;
  request.line = line;
  return Dispatch(request) ? request.size : -1;
}

std::recursive_mutex& MemoryStack::AllocatorLock() {
  std::call_once(lockOnce_, [this] { lock_ = new (lockStorage_) std::recursive_mutex; });
  return *lock_;
}

void MemoryStack::DestroyAllocatorLock() {
  if (lock_ != nullptr) lock_->~recursive_mutex();
  lock_ = nullptr;
}

}  // namespace Quillmar
