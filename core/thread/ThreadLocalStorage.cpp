/*
 * Keeps per-thread values in pthread keys that slots allocate on first use through EnsureKey. The
 * registry lists each slot that has a key, which lets RunExitCallbacks find the calling thread's
 * values and destroy them. Core threads call it as they end and Shutdown calls it for its caller;
 * for other threads, pthread runs the destructor given with the key. Lookups of an allocated slot
 * take no lock.
 */
#include "core/thread/ThreadLocalStorage.h"

#include <mutex>
#include <vector>

#include <pthread.h>

#include "core/module/ModuleRegistry.h"

namespace Quillmar {

// The slot's fields are private; this friend is the one way to them for the functions below.
struct ThreadLocalSlotAccess {
    static std::atomic<std::uint32_t>& Key(ThreadLocalSlot& slot) { return slot.key_; }
    static TlsDestructor& Destructor(ThreadLocalSlot& slot) { return slot.destructor_; }
};

}  // namespace Quillmar

namespace Quillmar::ThreadLocalStorage {

namespace {

using Access = ThreadLocalSlotAccess;

// Destructors may store values again; give them a few passes, as the system does.
constexpr int kDestructorPasses = 4;

struct Registry {
    std::mutex lock;
    std::vector<ThreadLocalSlot*> slots;
};

// Never destroyed: threads and module shutdowns still use it while static
// objects are being destroyed at exit.
Registry& GetRegistry() {
    static Registry* registry = new Registry;
    return *registry;
}

// Allocates the slot's key on first use. The key is published only after the
// destructor is recorded, so readers that see a key also see its destructor.
bool EnsureKey(ThreadLocalSlot& slot, TlsDestructor destructor, pthread_key_t& key) {
    std::uint32_t stored = Access::Key(slot).load(std::memory_order_acquire);
    if (stored == 0) {
        Registry& registry = GetRegistry();
        std::lock_guard lock(registry.lock);
        // Read again under the lock, because another thread may have allocated the key since the
        // first look.
        stored = Access::Key(slot).load(std::memory_order_relaxed);
        if (stored == 0) {
            pthread_key_t created;
            if (pthread_key_create(&created, destructor) != 0) return false;
            registry.slots.push_back(&slot);
            Access::Destructor(slot) = destructor;
            // pthread may hand out key 0, so the slot stores key + 1 and keeps 0 for unallocated:
            // key 0 is stored as 1.
            stored = static_cast<std::uint32_t>(created) + 1;
            Access::Key(slot).store(stored, std::memory_order_release);
        }
    }
    key = static_cast<pthread_key_t>(stored - 1);
    return true;
}

}  // namespace

void* GetOrCreate(ThreadLocalSlot& slot, TlsFactory factory, void* factoryArgument, TlsDestructor destructor) {
    pthread_key_t key;
    if (!EnsureKey(slot, destructor, key)) return nullptr;
    if (void* value = pthread_getspecific(key)) return value;
    // A null result is not stored, so the next call runs the factory again.
    void* value = factory ? factory(factoryArgument) : nullptr;
    if (value && pthread_setspecific(key, value) != 0) {
        // The value could not be stored, so no later pass would find it; it is destroyed here.
        if (destructor) destructor(value);
        return nullptr;
    }
    return value;
}

void* GetValue(ThreadLocalSlot& slot) {
    std::uint32_t stored = Access::Key(slot).load(std::memory_order_acquire);
    return stored == 0 ? nullptr : pthread_getspecific(static_cast<pthread_key_t>(stored - 1));
}

bool SetValue(ThreadLocalSlot& slot, void* value) {
    pthread_key_t key;
    return EnsureKey(slot, nullptr, key) && pthread_setspecific(key, value) == 0;
}

void RunExitCallbacks() {
    std::vector<ThreadLocalSlot*> slots;
    {
        Registry& registry = GetRegistry();
        std::lock_guard lock(registry.lock);
        // Works on a copy, because a destructor may use a new slot, and EnsureKey would then take
        // this same lock.
        slots = registry.slots;
    }
    for (int pass = 0; pass < kDestructorPasses; ++pass) {
        bool destroyed = false;
        for (ThreadLocalSlot* slot : slots) {
            TlsDestructor destructor = Access::Destructor(*slot);
            if (!destructor) continue;
            // Never underflows: a slot is listed and given its key under one hold of the lock.
            auto key = static_cast<pthread_key_t>(Access::Key(*slot).load() - 1);
            void* value = pthread_getspecific(key);
            if (!value) continue;
            // Cleared before the call, so the destructor cannot fetch the dying value and pthread
            // will not destroy it again at thread exit.
            pthread_setspecific(key, nullptr);
            destructor(value);
            destroyed = true;
        }
        // If B's destructor stores a value in the earlier slot A, the next pass destroys it; a
        // pass that finds nothing ends the work.
        if (!destroyed) return;
    }
}

void Shutdown() { RunExitCallbacks(); }

namespace {

struct ThreadLocalStorageModule {
    ModuleRef reference{"Quillmar::ThreadLocalStorage", &Shutdown};
    ThreadLocalStorageModule() { ModuleRegistry::AddDependency("Quillmar::ThreadLocalStorage", "Quillmar::Thread"); }
};
ThreadLocalStorageModule threadLocalStorageModule;

}  // namespace

}  // namespace Quillmar::ThreadLocalStorage
