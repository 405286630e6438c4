#pragma once
// Named core threads and their records.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/thread/ThreadHandle.h"
#include "core/thread/ThreadRecord.h"

namespace Quillmar::Thread {

using Entry = int (*)(void* argument);

// Create flag: the thread does not run its entry until Resume.
inline constexpr std::uint32_t kStartSuspended = 0x1;

// Starts a thread named `name` running `function`. A non-zero stack size is
// the thread's stack size (raised to the system minimum). Returns an empty
// handle when the thread cannot be started.
ThreadHandle Create(std::string_view name, std::function<int()> function, std::uint32_t flags = 0,
                    std::size_t stackSize = 0);
// The same with an entry function and its argument. On success stores the
// creator's reference in *out (released at once when out is null); on failure
// stores null and returns false.
bool Create(Entry entry, void* argument, ThreadRecord** out, std::string_view name, std::uint32_t flags = 0,
            std::size_t stackSize = 0);

// A registered record with two references and no thread behind it yet.
ThreadRecord* NewRecord(std::function<int()> body, std::string_view name);
// Drops one reference; the last one frees the record.
void Release(ThreadRecord* record);

// Not null and not finished.
bool IsActive(const ThreadRecord* record);
// Waits for a thread to end (joining it) or for a pool job to finish, while
// the worker lives on. True, except without a record or when the calling
// thread is the one waited for.
bool Wait(ThreadRecord* record);
// Joins the OS thread once; later calls return at once.
void WaitHandle(ThreadRecord* record);
// Gives up the OS handle without waiting; the thread runs on.
void CloseHandle(ThreadRecord* record);
// Releases a thread or pool job created suspended.
void Resume(ThreadRecord* record);

// Best effort: priority 0..6 becomes the thread's nice value; raising it
// needs privileges the process may not have. False when refused or invalid.
// For a pool job it applies to the worker, which restores its own after the job.
bool SetPriority(ThreadRecord* record, std::int32_t priority);
// Pins the thread (a job: its worker) as the setting says; false for an
// invalid setting or when the system refuses.
bool SetAffinity(ThreadRecord* record, AffinitySetting setting);

// The calling thread's record; inside a pool job, the job's record; null for
// threads the program did not create.
ThreadRecord* GetCurrentRecordOwner();

bool Sleep(std::uint32_t milliseconds);

// Starts the thread system once per process: the calling thread's record
// becomes the main thread's. Runs during static initialisation.
void InitSystem();
// Shutdown of the thread system: stops the default pool and releases the
// main thread's record.
void ShutdownSystem();

// Number of records alive (threads, pool jobs and the main thread's).
std::size_t LiveRecordCount();

}  // namespace Quillmar::Thread
