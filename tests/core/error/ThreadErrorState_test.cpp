/*
 * Checks the error state that each thread keeps for itself: a last error code and a chain of
 * entries linked from newest to oldest. Push adds to the chain without touching the code, Report
 * does both, and SwapChain replaces the chain and frees the one it displaces. Tests here run on
 * one thread and so share its state, which is why the fixture clears it before and after each of
 * them.
 */
#include "core/error/ThreadErrorState.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/error/ErrorCodes.h"
#include "core/error/ErrorText.h"
#include "core/thread/Thread.h"

namespace Quillmar {
namespace {

// Index 0 is the newest entry, the head. The pointers still belong to the chain and are not to be
// used after it is freed.
std::vector<ErrorEntry*> Entries(ErrorEntry* head) {
    std::vector<ErrorEntry*> entries;
    for (ErrorEntry* entry = head; entry; entry = entry->next) entries.push_back(entry);
    return entries;
}

// Every test starts from an empty chain and code 0 on its thread.
class ThreadErrorStateTest : public testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        // Swapping in null frees whatever chain the thread had.
        Error::SwapChain(nullptr);
        Error::SetLastError(0);
    }
};

TEST_F(ThreadErrorStateTest, PushesBuildTheChainTextWithDepths) {
    Error::Push(4, "Win32 Open - a.dat", 1);
    Error::Push(5, "Win32 Read - b.dat", 1);
    ErrorEntry* head = Error::Push(8, "Reopen - c.dat", 4);

    const std::vector<ErrorEntry*> entries = Entries(head);
    ASSERT_EQ(entries.size(), 3u);
    // Depth counts from the oldest entry, which is 0, while the list runs the other way.
    EXPECT_EQ(entries[0]->depth, 2);
    EXPECT_EQ(entries[1]->depth, 1);
    EXPECT_EQ(entries[2]->depth, 0);
    EXPECT_EQ(entries[2]->text, "[0] err=4 text=Win32 Open - a.dat\n");
    // An entry's text also holds the text of those below it, newest line first, so the head alone
    // describes the whole chain. The argument is not part of it.
    EXPECT_EQ(head->text, "[2] err=8 text=Reopen - c.dat\n"
                          "[1] err=5 text=Win32 Read - b.dat\n"
                          "[0] err=4 text=Win32 Open - a.dat\n");
    EXPECT_EQ(head->message, "Reopen - c.dat");
    EXPECT_EQ(head->code, 8);
    EXPECT_EQ(head->argument, 4u);
    EXPECT_EQ(Error::GetLastError(), 0);  // pushing leaves the code alone
}

TEST_F(ThreadErrorStateTest, HeadKeepsItsAddressAcrossPushes) {
    ErrorEntry* head = Error::Push(2, "first", 1);
    // The older content moves to another entry behind the head. A pointer returned by Push
    // therefore shows the newest error after further pushes, not the one it was returned for.
    EXPECT_EQ(Error::Push(6, "second", 1), head);
    EXPECT_EQ(head->message, "second");
    ASSERT_NE(head->next, nullptr);
    EXPECT_EQ(head->next->message, "first");
    EXPECT_EQ(Error::GetThreadState().chain, head);
}

TEST_F(ThreadErrorStateTest, ChainKeepsTheSixteenNewestEntries) {
    struct Case {
        int pushes;
        std::size_t entries;
        int newestDepth;
        int oldestDepth;
    };
    // Depths go on counting when old entries are dropped: 17 pushes give depths 0 to 16, and
    // keeping sixteen leaves 1 as the oldest; 40 pushes leave 39 down to 24.
    for (Case c : {Case{16, 16, 15, 0}, Case{17, 16, 16, 1}, Case{40, 16, 39, 24}}) {
        Reset();
        ErrorEntry* head = nullptr;
        for (int i = 0; i < c.pushes; ++i) head = Error::Push(8, std::to_string(i), 1);
        const std::vector<ErrorEntry*> entries = Entries(head);
        ASSERT_EQ(entries.size(), c.entries) << c.pushes;
        EXPECT_EQ(entries.front()->depth, c.newestDepth);
        EXPECT_EQ(entries.back()->depth, c.oldestDepth);
        // Messages are the push numbers, which equal the depths, so this shows that the oldest
        // entries were dropped and not the newest.
        EXPECT_EQ(entries.back()->message, std::to_string(c.oldestDepth));
        for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_EQ(entries[i]->depth + 1, entries[i - 1]->depth);
    }
}

TEST_F(ThreadErrorStateTest, NullMessageIsRecordedAsEmpty) {
    ErrorEntry* head = Error::Push(7, static_cast<const char*>(nullptr), 1);
    EXPECT_EQ(head->message, "");
    EXPECT_EQ(head->text, "[0] err=7 text=\n");
}

// The text is cut at 4096 bytes with its terminator; the message itself is
// kept whole.
TEST_F(ThreadErrorStateTest, LongTextsAreCutAtTheLimit) {
    const std::string longMessage(5000, 'x');
    ErrorEntry* head = Error::Push(6, longMessage, 1);
    EXPECT_EQ(head->message.size(), 5000u);
    // The limit includes the terminator, so the string itself is one byte shorter.
    EXPECT_EQ(head->text.size(), Error::kMaxTextBytes - 1);
    EXPECT_EQ(head->text.rfind("[0] err=6 text=xxx", 0), 0u);

    Reset();
    // A line takes 15 bytes of prefix, 1500 of message and a line break, 1516 in all. Two lines
    // make 3032 and fit, three make 4548 and do not; the cut falls on the oldest, as the newest
    // stands in front.
    const std::string part(1500, 'y');
    for (int i = 0; i < 3; ++i) head = Error::Push(5, part, 1);
    EXPECT_EQ(head->text.size(), Error::kMaxTextBytes - 1);
    EXPECT_EQ(head->text.rfind("[2] err=5 text=yyy", 0), 0u);
}

TEST_F(ThreadErrorStateTest, SwapChainInstallsAndFreesChains) {
    Error::Push(4, "kept", 1);
    ErrorEntry* saved = Error::GetThreadState().chain;
    // Without this the next push would go on top of "kept". From here until the swap the test
    // alone holds that chain.
    Error::GetThreadState().chain = nullptr;  // take it out of the state
    Error::Push(5, "temporary", 1);
    Error::SwapChain(saved);  // frees "temporary", installs "kept"
    ASSERT_EQ(Entries(Error::GetThreadState().chain).size(), 1u);
    EXPECT_EQ(Error::GetThreadState().chain->message, "kept");
    // Freeing the current chain before installing it would leave a dangling pointer in this case.
    Error::SwapChain(saved);  // the same chain: nothing is freed
    EXPECT_EQ(Error::GetThreadState().chain->message, "kept");
    Error::SwapChain(nullptr);
    EXPECT_EQ(Error::GetThreadState().chain, nullptr);
    // Depths start again at 0 once the chain is gone.
    EXPECT_EQ(Error::Push(2, "fresh", 1)->depth, 0);
}

TEST_F(ThreadErrorStateTest, EachThreadHasItsOwnStateFreedWhenItEnds) {
    Error::SetLastError(9);
    Error::Push(9, "main", 1);
    // Gives a thread body that holds its own copy of the name. It first checks that the thread
    // starts clean, although the main thread has already set code 9 and a chain.
    auto pusher = [](std::string name) {
        return [name] {
            EXPECT_EQ(Error::GetLastError(), 0);
            EXPECT_EQ(Error::GetThreadState().chain, nullptr);
            Error::SetLastError(4);
            // Goes well past sixteen, so entries are dropped while the other thread may be pushing
            // too. Finding just its own name afterwards shows that the chains do not mix.
            for (int i = 0; i < 100; ++i) Error::Push(4, name, 1);
            for (ErrorEntry* entry = Error::GetThreadState().chain; entry; entry = entry->next)
                EXPECT_EQ(entry->message, name);
            return 0;
        };
    };
    // One thread comes from the project's Thread and one from std::thread, as the state must work
    // for both.
    ThreadHandle core = Thread::Create("Error Core", pusher("core"));
    std::thread foreign(pusher("foreign"));
    foreign.join();
    core.Wait();
    EXPECT_EQ(Error::GetLastError(), 9);
    EXPECT_EQ(Entries(Error::GetThreadState().chain).size(), 1u);
}

TEST_F(ThreadErrorStateTest, ReportSetsTheCodeAndPushesTheComposedText) {
    const std::string text = Error::ComposeText({"Win32 Read", "End of File", "data.bin"});
    EXPECT_EQ(text, "Win32 Read - End of File - data.bin");
    EXPECT_EQ(Error::ComposeText({"Win32 Open", "x"}), "Win32 Open - x");
    EXPECT_EQ(Error::ComposeText({"Alone"}), "Alone");

    // Report returns false, so a failing function can return its result directly.
    EXPECT_FALSE(Error::Report(Error::kEndOfFile, text, Error::kSourceFileLayer));
    EXPECT_EQ(Error::GetLastError(), 7);
    EXPECT_EQ(Error::GetThreadState().chain->text, "[0] err=7 text=Win32 Read - End of File - data.bin\n");
    EXPECT_EQ(Error::GetThreadState().chain->argument, 1u);
}

}  // namespace
}  // namespace Quillmar
