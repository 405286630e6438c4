#pragma once
// Per-thread values reached through process-wide slots. A slot's destructor
// runs for every thread that stored a value, the torrent engine's own threads
// included; the main thread's values are destroyed by Shutdown.

#include <atomic>
#include <cstdint>

namespace Quillmar {

using TlsFactory = void* (*)(void* argument);
using TlsDestructor = void (*)(void* value);

// Define slots as statics; they are constant-initialised and allocate their
// key on first use.
class ThreadLocalSlot {
public:
    constexpr ThreadLocalSlot() = default;
    ThreadLocalSlot(const ThreadLocalSlot&) = delete;
    ThreadLocalSlot& operator=(const ThreadLocalSlot&) = delete;

private:
    friend struct ThreadLocalSlotAccess;
    std::atomic<std::uint32_t> key_{0};  // key + 1; 0 while not allocated
    TlsDestructor destructor_ = nullptr;
};

}  // namespace Quillmar

namespace Quillmar::ThreadLocalStorage {

// The calling thread's value; when it has none, the factory's result is stored
// and returned. The first use of a slot registers the destructor.
void* GetOrCreate(ThreadLocalSlot& slot, TlsFactory factory, void* factoryArgument, TlsDestructor destructor);
// The calling thread's value, or null.
void* GetValue(ThreadLocalSlot& slot);
// Stores the calling thread's value; false when no key could be allocated. A
// slot first used here has no destructor; make its first use GetOrCreate when
// its values need one.
bool SetValue(ThreadLocalSlot& slot, void* value);
// Destroys the calling thread's values of every slot with a destructor.
void RunExitCallbacks();
// Shutdown of the thread-local storage service: the calling (main) thread's
// values are destroyed, since the system destroys them only for other threads.
void Shutdown();

}  // namespace Quillmar::ThreadLocalStorage
