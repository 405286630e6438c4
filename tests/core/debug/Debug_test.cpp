/*
 * Checks the debug helpers: copying source paths, writing to standard error and breaking into a
 * debugger. For the last, a test forks a child that asks to be traced, and the parent plays the
 * debugger by waiting for its stops and resuming it.
 */
#include "core/debug/Debug.h"

#include <gtest/gtest.h>

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace Quillmar::Debug {
namespace {

TEST(DebugSourcePath, CopiesWithForwardSlashesWithinTheOutput) {
    struct Case {
        const char* path;
        std::size_t size;
        const char* copied;
    };
    // The size counts the terminator: 4 leaves room for "abc" out of "abcdef", and 1 for the
    // terminator alone.
    const Case cases[] = {
        {"core\\debug\\Assert.cpp", 64, "core/debug/Assert.cpp"},
        {"/work/a.cpp", 64, "/work/a.cpp"},
        {"abcdef", 4, "abc"},
        {"abc", 1, ""},
        {nullptr, 8, ""},
    };
    for (const Case& c : cases) {
        char output[64];
        StripSourceRoot(c.path, std::span<char>(output, c.size));
        EXPECT_STREQ(output, c.copied) << (c.path ? c.path : "(null)");
    }
    StripSourceRoot("x", std::span<char>());  // nothing to write into
}

TEST(DebugPutError, WritesTheTextAndSkipsNull) {
    testing::internal::CaptureStderr();
    PutError("first ");
    PutError(nullptr);
    PutError("second\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "first second\n");
}

TEST(DebugBreak, ReturnsWithoutADebugger) {
    if (IsDebuggerAttached()) GTEST_SKIP() << "running under a tracer";
    Break();
    SUCCEED();
}

// A tracer stops the process at the break; whether it then swallows the
// signal (as a debugger does) or hands it on (as a system-call tracer does),
// the process runs on.
TEST(DebugBreak, StopsInATracerAndRunsOnAfterwards) {
    // Tells the parent that the child could not be traced; it must differ from the 0 and 1 the
    // child uses for its result.
    constexpr int kNoTracing = 77;
    for (bool passSignal : {false, true}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(kNoTracing);
            // The child gets past this line only if the break leaves it alive, even when SIGTRAP,
            // which kills by default, is delivered to it.
            Break();
            _exit(IsDebuggerAttached() ? 0 : 1);
        }
        int traps = 0;
        int status = 0;
        // Ends when the child has exited or been killed, since WIFSTOPPED is then false.
        while (waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
            int signal = WSTOPSIG(status);
            if (signal == SIGTRAP) {
                ++traps;
                if (!passSignal) signal = 0;
            }
            // The last argument is the signal delivered on resuming; 0 swallows it. Signals other
            // than SIGTRAP are handed on in both rounds.
            ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == kNoTracing) GTEST_SKIP() << "tracing not allowed here";
        EXPECT_EQ(traps, 1) << "pass signal " << passSignal;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "pass signal " << passSignal;
    }
}

}  // namespace
}  // namespace Quillmar::Debug
