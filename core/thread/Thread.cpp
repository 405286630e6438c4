/*
 * Runs named OS threads around reference-counted records. StartThread gets a registered record
 * from NewRecord and hands it to StartRoutine; the creator and the running thread then hold one
 * reference each, and the last Release detaches an unjoined handle, unregisters the record and
 * deletes it. The record's state goes from created through running to finished, and Resume,
 * StartRoutine and Wait meet on it by atomic wait and notify. The registry's lock guards the set
 * of records, each record's joinLock its OS handle.
 */
#include "core/thread/Thread.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <thread>
#include <unordered_set>

#include <limits.h>
#include <unistd.h>

#include "core/module/ModuleRegistry.h"
#include "core/thread/CallOnce.h"
#include "core/thread/SignalStack.h"
#include "core/thread/ThreadInternal.h"
#include "core/thread/ThreadLocalStorage.h"

namespace Quillmar::Thread {

namespace {

// The OS keeps thread names of at most 15 bytes.
constexpr std::size_t kOsNameLength = 15;

// Both are constant-initialised, so InitSystem works even when another file's static initialiser
// calls it first.
constinit ThreadLocalSlot currentRecordSlot;
constinit OnceControl systemOnce;

// Never destroyed: detached threads may still release records while the
// process exits.
struct Registry {
    std::mutex lock;
    std::unordered_set<ThreadRecord*> records;
    ThreadRecord* mainRecord = nullptr;
};

Registry& GetRegistry() {
    static Registry* registry = new Registry;
    return *registry;
}

void Register(ThreadRecord* record) {
    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.lock);
    registry.records.insert(record);
}

void Unregister(ThreadRecord* record) {
    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.lock);
    registry.records.erase(record);
}

// Cuts the name for the OS without splitting a UTF-8 sequence.
void SetOsName(const std::string& name) {
    if (name.empty()) return;
    // With 14 ASCII bytes followed by a two-byte character, the cut at 15 would fall on the second
    // byte of that character, so the length drops to 14.
    std::size_t length = std::min(name.size(), kOsNameLength);
    while (length > 0 && length < name.size() && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
    pthread_setname_np(pthread_self(), name.substr(0, length).c_str());
}

void* StartRoutine(void* argument) {
    auto* record = static_cast<ThreadRecord*>(argument);
    SetOsName(record->name);
    Internal::SetCurrentRecord(record);
    // StartThread blocks until this is no longer zero, so its caller gets a record with the id
    // filled in.
    record->threadId.store(gettid());
    record->threadId.notify_all();

    // Returns at once unless the thread was created suspended; then it sleeps here until Resume
    // changes the state.
    record->state.wait(kThreadCreated);
    {
        // The crash handler runs on it, a stack overflow included.
        const SignalStack signalStack;
        // Moved into this scope so that whatever the function captured is destroyed before the
        // state says finished; a waiter may rely on those objects being gone.
        std::function<int()> body = std::move(record->body);
        record->exitCode.store(body ? body() : 0);
    }
    // Runs while the record is still the current one, so destructors of per-thread values can
    // still ask for it.
    ThreadLocalStorage::RunExitCallbacks();
    Internal::SetCurrentRecord(nullptr);

    // Stored after the exit code, so whoever sees the finished state also sees the result.
    record->state.store(kThreadFinished);
    record->state.notify_all();
    // Drops the thread's own reference, which may delete the record; nothing may touch it
    // afterwards.
    Release(record);
    return nullptr;
}

std::size_t UsableStackSize(std::size_t requested) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t size = std::max<std::size_t>(requested, PTHREAD_STACK_MIN);
    // Rounds up to whole pages: with 4096-byte pages, a request of 20000 becomes 20480.
    return (size + page - 1) / page * page;
}

ThreadRecord* StartThread(std::string_view name, std::function<int()> function, std::uint32_t flags,
                          std::size_t stackSize) {
    ThreadRecord* record = NewRecord(std::move(function), name);
    if (!record) return nullptr;
    record->state.store((flags & kStartSuspended) ? kThreadCreated : kThreadRunning);

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    bool started = stackSize == 0 || pthread_attr_setstacksize(&attributes, UsableStackSize(stackSize)) == 0;
    // Set before pthread_create, because the new thread may read or change these fields before
    // that call returns here.
    record->hasHandle = record->joinable = true;
    started = started && pthread_create(&record->handle, &attributes, StartRoutine, record) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) {
        record->hasHandle = record->joinable = false;
        // No thread exists to drop the second reference, so the count is cut to one and the
        // Release below frees the record. With joinable cleared, it leaves the unset handle alone.
        record->references.store(1);
        Release(record);
        return nullptr;
    }
    // Like the OS handle, the thread id is known once Create returns.
    record->threadId.wait(0);
    return record;
}

}  // namespace

void Internal::SetCurrentRecord(ThreadRecord* record) { ThreadLocalStorage::SetValue(currentRecordSlot, record); }

void InitSystem() {
    CallOnce(systemOnce, [] {
        auto* record = new ThreadRecord;
        record->handle = pthread_self();
        record->hasHandle = true;
        record->threadId.store(gettid());
        record->state.store(kThreadRunning);
        // One reference, not two: the main thread never passes through StartRoutine, so
        // ShutdownSystem alone gives it up.
        record->references.store(1);
        Register(record);
        GetRegistry().mainRecord = record;
        Internal::SetCurrentRecord(record);
    });
}

void ShutdownSystem() {
    Internal::ShutdownDefaultPool();
    Registry& registry = GetRegistry();
    ThreadRecord* mainRecord = nullptr;
    {
        std::lock_guard lock(registry.lock);
        // Taking the pointer out under the lock makes a second shutdown release null, which does
        // nothing. The Release itself waits until the lock is gone, since Unregister takes the
        // same non-recursive mutex.
        std::swap(mainRecord, registry.mainRecord);
    }
    // Only the main thread can clear its own slot; otherwise it would keep pointing at a freed
    // record.
    if (mainRecord && GetCurrentRecordOwner() == mainRecord) Internal::SetCurrentRecord(nullptr);
    Release(mainRecord);
}

ThreadRecord* NewRecord(std::function<int()> body, std::string_view name) {
    InitSystem();
    auto* record = new (std::nothrow) ThreadRecord;
    if (!record) return nullptr;
    try {
        record->body = std::move(body);
        record->name = name;
    } catch (const std::bad_alloc&) {
        // Deleted directly, as the record has not been registered and nobody else knows it.
        delete record;
        return nullptr;
    }
    Register(record);
    return record;
}

ThreadHandle Create(std::string_view name, std::function<int()> function, std::uint32_t flags, std::size_t stackSize) {
    return ThreadHandle(StartThread(name, std::move(function), flags, stackSize));
}

bool Create(Entry entry, void* argument, ThreadRecord** out, std::string_view name, std::uint32_t flags,
            std::size_t stackSize) {
    ThreadHandle thread = Create(
        name, [entry, argument] { return entry(argument); }, flags, stackSize);
    const bool started = static_cast<bool>(thread);
    if (out) *out = thread.Detach();
    return started;
}

void Release(ThreadRecord* record) {
    if (!record) return;
    // fetch_sub answers the count before the drop, so 1 means this was the last reference. The
    // acquire-release order makes the other holders' writes visible before the delete.
    if (record->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    CloseHandle(record);
    Unregister(record);
    delete record;
}

bool IsActive(const ThreadRecord* record) { return record && record->state.load() >= 0; }

bool Wait(ThreadRecord* record) {
    // A thread waiting for itself would never wake.
    if (!record || record == GetCurrentRecordOwner()) return false;
    if (!record->isPoolJob) WaitHandle(record);
    // A pool job, or a thread whose handle was given up and cannot be joined:
    // the record's state says when it has ended.
    for (std::int32_t state; (state = record->state.load()) != kThreadFinished;) record->state.wait(state);
    return true;
}

void WaitHandle(ThreadRecord* record) {
    if (!record) return;
    // Held during the join, so a second waiter blocks until the thread has ended, then finds
    // joinable false and does not join twice. The caller needs a reference of its own to keep the
    // record alive meanwhile.
    std::lock_guard lock(record->joinLock);
    if (!record->joinable) return;
    pthread_join(record->handle, nullptr);
    record->joinable = false;
}

void CloseHandle(ThreadRecord* record) {
    if (!record) return;
    std::lock_guard lock(record->joinLock);
    if (record->joinable) pthread_detach(record->handle);
    record->joinable = false;
    record->hasHandle = false;
}

void Resume(ThreadRecord* record) {
    if (!record) return;
    std::int32_t created = kThreadCreated;
    // Succeeds only from the created state, so repeated calls, or calls on a running or finished
    // record, change nothing.
    if (!record->state.compare_exchange_strong(created, kThreadRunning)) return;
    if (record->isPoolJob)
        Internal::ResumeJob(record);
    else
        record->state.notify_all();
}

ThreadRecord* GetCurrentRecordOwner() {
    return static_cast<ThreadRecord*>(ThreadLocalStorage::GetValue(currentRecordSlot));
}

bool Sleep(std::uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return true;
}

std::size_t LiveRecordCount() {
    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.lock);
    return registry.records.size();
}

namespace {

// Registering "Quillmar::Thread" starts the thread system during static
// initialisation, so the main thread is the one that gets the main record.
struct ThreadModule {
    // Members are built before the constructor body, so this reference exists before InitSystem
    // runs.
    ModuleRef reference{"Quillmar::Thread", &ShutdownSystem};
    ThreadModule() {
        ModuleRegistry::AddDependency("Quillmar::Thread", "Quillmar::Memory");
        InitSystem();
    }
};
ThreadModule threadModule;

}  // namespace

}  // namespace Quillmar::Thread
