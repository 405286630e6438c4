/*
 * Exercises the pool with jobs that block, record where they ran or change their own scheduling,
 * then checks their handles and the worker counts. Run gives a job to an idle worker or adds a
 * worker while the limit allows; otherwise it returns an empty handle. A job's waiter can wake
 * slightly before the worker is idle again, so tests that reuse a full pool retry Run or poll
 * IdleWorkerCount first. Jobs capture locals by reference, so those locals must outlive the job.
 */
#include "core/thread/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/thread/Sync.h"
#include "core/thread/System.h"

namespace Quillmar {
namespace {

using namespace std::chrono_literals;

// A maximum of 0 means that none was set; such a pool grows on demand up to its WorkerLimit.
std::unique_ptr<ThreadPool> MakePool(std::int32_t initial, std::int32_t maximum, AffinitySetting affinity = {}) {
    ThreadPool::Options options;
    options.initialWorkers = initial;
    options.maximumWorkers = maximum;
    options.affinity = affinity;
    return ThreadPool::Create(options);
}

// Jobs that block until the gate opens, so that the test controls how many
// workers are busy.
struct Gate {
    // Manual reset, so a single Set releases all the blocked jobs and lets later ones straight
    // through.
    Sync::Event open{Sync::Event::Mode::ManualReset};
    std::function<int()> Job() {
        // Captures this, so a test has to open the gate and wait for its jobs before the Gate goes
        // out of scope.
        return [this] {
            open.Wait();
            return 0;
        };
    }
};

TEST(ThreadPoolTest, RunsEveryJobOnItsWorkers) {
    auto pool = MakePool(3, 3);
    ASSERT_TRUE(pool);
    std::mutex lock;
    std::set<pid_t> threads;
    std::atomic<int> done{0};
    std::vector<ThreadHandle> jobs;
    for (int i = 0; i < 30;) {
        ThreadHandle job = pool->Run([&] {
            std::lock_guard guard(lock);
            threads.insert(gettid());
            ++done;
            return 0;
        });
        // Counts accepted jobs only. With all 3 workers busy Run returns an empty handle, and the
        // loop tries again until 30 jobs are in.
        if (job) {
            jobs.push_back(std::move(job));
            ++i;
        }
    }
    for (auto& job : jobs) EXPECT_TRUE(job.Wait());
    EXPECT_EQ(done.load(), 30);
    // At most 3 rather than exactly 3, since a quick worker may take several jobs before another
    // gets one.
    EXPECT_LE(threads.size(), 3u);
    EXPECT_EQ(threads.count(gettid()), 0u);
    EXPECT_EQ(pool->WorkerCount(), 3);
}

TEST(ThreadPoolTest, FullPoolRefusesTheJob) {
    auto pool = MakePool(2, 2);
    Gate gate;
    ThreadHandle first = pool->Run(gate.Job());
    ThreadHandle second = pool->Run(gate.Job());
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(pool->Run(gate.Job()));
    // A non-null marker, so the null check below proves that a refused Run clears the output
    // pointer.
    ThreadRecord* out = reinterpret_cast<ThreadRecord*>(1);
    EXPECT_FALSE(pool->Run([](void*) { return 0; }, nullptr, &out));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(pool->WorkerCount(), 2);
    gate.open.Set();
    first.Wait();
    second.Wait();
    // A worker that finished is idle again and takes the next job.
    for (int i = 0; i < 2000 && pool->IdleWorkerCount() == 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(pool->Run([] { return 0; }).Wait());
}

TEST(ThreadPoolTest, PoolWithoutMaximumGrowsWhileAllWorkersAreBusy) {
    auto pool = MakePool(1, 0);
    Gate gate;
    std::vector<ThreadHandle> jobs;
    for (int i = 1; i <= 5; ++i) {
        jobs.push_back(pool->Run(gate.Job()));
        ASSERT_TRUE(jobs.back());
        // The gate is still closed, so none of the earlier workers is idle and job i has to bring
        // worker i with it.
        EXPECT_EQ(pool->WorkerCount(), i);
    }
    gate.open.Set();
    for (auto& job : jobs) job.Wait();
    // Workers added on demand stay in the pool after their jobs end.
    EXPECT_EQ(pool->WorkerCount(), 5);
}

TEST(ThreadPoolTest, PoolWithoutMaximumStopsAtTheDefaultLimit) {
    auto pool = MakePool(0, 0);
    ASSERT_EQ(pool->WorkerLimit(), ThreadPool::kDefaultWorkerLimit);
    Gate gate;
    std::vector<ThreadHandle> jobs;
    for (int i = 0; i < ThreadPool::kDefaultWorkerLimit; ++i) {
        jobs.push_back(pool->Run(gate.Job()));
        ASSERT_TRUE(jobs.back());
    }
    // The accepted jobs all still block at the gate, so this one is exactly one over the limit.
    EXPECT_FALSE(pool->Run(gate.Job()));
    gate.open.Set();
    for (auto& job : jobs) job.Wait();

    // An initial count of 70 without a maximum yields a limit of 70, so the workers asked for at
    // the start are covered.
    EXPECT_EQ(MakePool(70, 0)->WorkerLimit(), 70);
}

// Jobs follow each other on one worker; each Wait must return for its own job
// and never hang or return early on another job's hand-over.
TEST(ThreadPoolTest, WaitOnAJobReturnsWhenItFinishesWhileTheWorkerLivesOn) {
    auto pool = MakePool(1, 1);
    for (int i = 0; i < 2000; ++i) {
        std::atomic<bool> finished{false};
        ThreadHandle job;
        // Retries because the single worker may still be on its way back to the pool from the
        // previous round.
        while (!(job = pool->Run([&] {
            finished = true;
            return i;
        })))
            std::this_thread::yield();
        ASSERT_TRUE(job.Wait());
        ASSERT_TRUE(finished);
        // The exit code is the loop counter, so a result left over from the previous job on this
        // worker would show.
        ASSERT_EQ(job.ExitCode(), i);
        ASSERT_FALSE(job.IsActive());
    }
    EXPECT_EQ(pool->WorkerCount(), 1);
}

TEST(ThreadPoolTest, JobRecordIsTheCurrentRecordOwnerInsideTheJob) {
    auto pool = MakePool(1, 1);
    ThreadRecord* seen = nullptr;
    ThreadHandle job = pool->Run([&] {
        seen = Thread::GetCurrentRecordOwner();
        return 0;
    });
    job.Wait();
    // Inside a job the current record is the job's own, not that of the worker thread running it.
    EXPECT_EQ(seen, job.Get());
    EXPECT_TRUE(job.Get()->isPoolJob);
    EXPECT_EQ(job.Get()->poolWorker.load(), nullptr);  // cleared once the job ended
}

TEST(ThreadPoolTest, SuspendedJobRunsOnlyAfterResume) {
    auto pool = MakePool(1, 1);
    std::atomic<bool> ran{false};
    ThreadHandle job = pool->Run(
        [&] {
            ran = true;
            return 0;
        },
        Thread::kStartSuspended);
    ASSERT_TRUE(job);
    // Gives a job that wrongly ignored the suspended flag time to run and be noticed.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(ran);
    job.Resume();
    job.Resume();  // a second resume changes nothing
    job.Wait();
    EXPECT_TRUE(ran);
    // The worker takes a new job once it is back in the pool, which may be a
    // moment after the job's waiter has woken.
    ThreadHandle next;
    for (int tries = 0; tries < 1000 && !next; ++tries) {
        next = pool->Run([] { return 0; });
        if (!next) std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(next);
    EXPECT_TRUE(next.Wait());
}

TEST(ThreadPoolTest, SuspendedJobNeverResumedIsDroppedWhenThePoolCloses) {
    auto pool = MakePool(1, 1);
    std::atomic<bool> ran{false};
    ThreadHandle job = pool->Run(
        [&] {
            ran = true;
            return 0;
        },
        Thread::kStartSuspended);
    ASSERT_TRUE(job);
    // Must return although the job was never resumed; waiting for it to run would block forever.
    pool.reset();
    EXPECT_FALSE(ran);
    // The handle keeps the record usable after the pool is gone, and waiters are released rather
    // than left hanging.
    EXPECT_TRUE(job.Wait()) << "a dropped job counts as ended";
    EXPECT_FALSE(job.IsActive());
    job.Resume();  // too late: nothing runs
    EXPECT_FALSE(ran);
}

TEST(ThreadPoolTest, WorkersAreNamedForTheOperatingSystem) {
    auto pool = MakePool(1, 1);
    std::string name;
    pool->Run([&] {
            char buffer[16] = {};
            // Linux thread names hold 15 bytes plus a terminator, hence the 16-byte buffer.
            // "Quillmar Thread" fills all 15.
            pthread_getname_np(pthread_self(), buffer, sizeof buffer);
            name = buffer;
            return 0;
        })
        .Wait();
    EXPECT_EQ(name, "Quillmar Thread");
}

TEST(ThreadPoolTest, ClosingWaitsForTheRunningJob) {
    auto pool = MakePool(1, 1);
    std::atomic<bool> finished{false};
    Sync::Event started;
    ThreadHandle job = pool->Run([&] {
        started.Set();
        std::this_thread::sleep_for(50ms);
        finished = true;
        return 0;
    });
    // Closing before the job has begun would test something else, so wait until it is running.
    started.Wait();
    pool.reset();
    // The job sleeps 50 ms before setting this, so it is true here only if closing the pool
    // waited.
    EXPECT_TRUE(finished);
    EXPECT_FALSE(job.IsActive());
}

TEST(ThreadPoolTest, WorkersRunOnTheProcessorOfThePoolsAffinity) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    int cpu = 0;
    while (!CPU_ISSET(cpu, &allowed)) ++cpu;

    auto pool = MakePool(2, 2, {kAffinityOneProcessor, cpu});
    for (int i = 0; i < 4; ++i) {
        // A worker goes back to the pool a moment after its job's waiter
        // has woken; a pool with none idle refuses the job.
        for (int w = 0; w < 2000 && pool->IdleWorkerCount() == 0; ++w) std::this_thread::sleep_for(1ms);
        int ranOn = -1;
        pool->Run([&] {
                ranOn = sched_getcpu();
                return 0;
            })
            .Wait();
        EXPECT_EQ(ranOn, cpu);
    }
}

// A job that changes its worker's scheduling must not pass it on to the next job.
TEST(ThreadPoolTest, JobSchedulingChangesDoNotLeakToTheNextJob) {
    auto pool = MakePool(1, 1);
    pool->Run([] {
            // Yields the job's record, yet the changes act on the worker thread, which goes on to
            // serve the next job.
            ThreadRecord* job = Thread::GetCurrentRecordOwner();
            Thread::SetPriority(job, 1);
            Thread::SetAffinity(job, {kAffinityOneProcessor, sched_getcpu()});
            return 0;
        })
        .Wait();

    // Lies outside the range of nice values, -20 to 19, so it cannot be mistaken for a real
    // reading.
    int nice = -100;
    int allowedCount = 0;
    // The one worker takes the next job once it is back in the pool, which may
    // be a moment after the first job's waiter has woken.
    for (int i = 0; i < 2000 && pool->IdleWorkerCount() == 0; ++i) std::this_thread::sleep_for(1ms);
    pool->Run([&] {
            nice = getpriority(PRIO_PROCESS, 0);
            cpu_set_t mask;
            pthread_getaffinity_np(pthread_self(), sizeof mask, &mask);
            allowedCount = CPU_COUNT(&mask);
            return 0;
        })
        .Wait();
    cpu_set_t processMask;
    sched_getaffinity(0, sizeof processMask, &processMask);
    // Compared with the process's own mask rather than the machine's processor count, as the
    // process may be restricted.
    EXPECT_EQ(allowedCount, CPU_COUNT(&processMask));
    // The affinity check above applies to all users; just the nice check is skipped, because
    // lowering a nice value again is normally a privileged operation.
    if (geteuid() != 0) GTEST_SKIP() << "restoring a raised nice value needs privileges";
    EXPECT_EQ(nice, 0);
}

// In a process held to fewer processors than the machine has, a worker put
// back on "every processor" stays within the process's own set.
TEST(ThreadPoolTest, RestoredAffinityStaysWithinTheProcessSet) {
    if (System::GetLogicalProcessorCount() < 2) GTEST_SKIP() << "needs two processors";
    // Narrowing the mask in a child leaves the test process and its later tests unaffected.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(0, &one);
        // Done before the pool exists, so the workers inherit the one-processor mask. Exit code 2
        // tells a failed setup from a wrong result, which is 1.
        if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(2);
        auto pool = MakePool(1, 1);
        pool->Run([] {
                Thread::SetAffinity(Thread::GetCurrentRecordOwner(), {kAffinityOneProcessor, 0});
                return 0;
            })
            .Wait();
        for (int i = 0; i < 2000 && pool->IdleWorkerCount() == 0; ++i) std::this_thread::sleep_for(1ms);
        int allowed = 0;
        pool->Run([&] {
                cpu_set_t mask;
                pthread_getaffinity_np(pthread_self(), sizeof mask, &mask);
                allowed = CPU_COUNT(&mask);
                return 0;
            })
            .Wait();
        // _exit ends the child without running the exit handlers or test reporting it inherited
        // from the parent.
        _exit(allowed == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code to read, so this is checked first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ThreadPoolTest, DefaultPoolRunsFireAndForgetJobs) {
    Sync::Event done;
    std::atomic<int> count{0};
    for (int i = 0; i < 3; ++i) {
        while (!Thread::RunOnDefaultPool([&] {
            // The atomic increment gives each job a different number, so exactly one of them sees
            // 3 and signals, whatever order they run in.
            if (++count == 3) done.Set();
            return 0;
        }))
            std::this_thread::yield();
    }
    // Fire-and-forget jobs give no handle to wait on, so the event marks the end. It also keeps
    // count and done alive until the jobs have used them.
    ASSERT_TRUE(done.WaitFor(5000));
    ASSERT_NE(DefaultPool(), nullptr);
    EXPECT_GE(DefaultPool()->WorkerCount(), 1);

    int value = 0;
    Sync::Event entryDone;
    struct Context {
        int* value;
        Sync::Event* done;
    } context{&value, &entryDone};
    ASSERT_TRUE(Thread::RunPoolJob(
        nullptr,
        [](void* argument) {
            auto* c = static_cast<Context*>(argument);
            *c->value = 9;
            // Signals after the value is written; the other way round, the test could read value
            // too early.
            c->done->Set();
            return 0;
        },
        &context));
    ASSERT_TRUE(entryDone.WaitFor(5000));
    EXPECT_EQ(value, 9);
}

}  // namespace
}  // namespace Quillmar
