#pragma once
// Between the thread and pool sources only.

#include "core/thread/ThreadRecord.h"

namespace Quillmar::Thread::Internal {

// Makes the record what GetCurrentRecordOwner answers on this thread (a pool
// worker installs its job's record for the job's duration).
void SetCurrentRecord(ThreadRecord* record);
// Lets a pool job created suspended start on its worker.
void ResumeJob(ThreadRecord* job);
// Stops the default pool, if one was made.
void ShutdownDefaultPool();

}  // namespace Quillmar::Thread::Internal
