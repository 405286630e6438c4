/*
 * Exercises a stack of file layers in which a request enters at the top and is forwarded down
 * until a layer answers it. Some tests build their own FileStack from a list of templates given
 * bottom first and tear it down themselves. The fixture tests push layers on the process-wide
 * stack behind File::Open and the other front ends, and have to pop them again because later tests
 * share that stack. The counting layers keep their tallies in static members, so exact counts need
 * a reset first.
 */
#include "core/file/FileStack.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <latch>
#include <thread>
#include <vector>

#include "core/error/ErrorCodes.h"
#include "core/error/ThreadErrorState.h"
#include "core/file/File.h"
#include "tests/core/file/support/FileTesting.h"

namespace Quillmar {
namespace {

using Testing::FaultInjection;
using Testing::TemporaryFolder;
using Testing::WriteWholeFile;

// A layer that counts every request by operation and passes it on.
struct CountingLayer {
    // Static, so all layers made from the counting template add to the same tallies. The slot
    // functions have no other place here to keep state between requests.
    static inline std::array<std::atomic<int>, kFileOpCount> counts{};
    // The layer the function last ran as, which lets a test tell the owner of a slot from a layer
    // that merely inherited it.
    static inline std::atomic<FileLayer*> lastSelf{nullptr};

    // Counts before forwarding, so a request that fails further down is counted too. The lower
    // layer's result goes back unchanged.
    static bool CountAndForward(FileLayer& self, FileRequest& request) {
        ++counts[SlotOf(request.op)];
        lastSelf = &self;
        return File::ForwardToNext(self, request);
    }
    static int Count(FileOp op) { return counts[SlotOf(op)]; }
    static void Reset() {
        for (auto& count : counts) count = 0;
        lastSelf = nullptr;
    }
};

// Runs at compile time only, so the templates built from it are constants whose addresses stay
// valid for the whole program. Layers are later found and popped by those addresses.
consteval FileTemplate EverySlot(FileSlot function) {
    FileTemplate result;
    for (auto& slot : result.slots) slot = function;
    return result;
}

constexpr FileTemplate kCountingTemplate = EverySlot(&CountingLayer::CountAndForward);
constexpr FileTemplate kForwardingTemplate = EverySlot(&File::ForwardToNext);
// Empty slots are not refusals: a layer with this template hands its requests to the layer below.
constexpr FileTemplate kEmptyTemplate{};

struct ReadOnlyCounter {
    static inline int reads = 0;
    static bool ReadAt(FileLayer& self, FileRequest& request) {
        ++reads;
        return File::ForwardToNext(self, request);
    }
};
// Only ReadAt has a function of its own here, so the other operations fall through to the layers
// beneath.
constexpr FileTemplate kReadAtCounterTemplate = MakeFileTemplate<ReadOnlyCounter>();

// Follows the next pointers from the top, so the result lists the highest layer first. An identity
// is the address of the template a layer was made from, which is why tests compare it with
// &FileStack::PosixLayer and the like. A null top gives an empty list.
std::vector<const void*> Identities(FileLayer* top) {
    std::vector<const void*> identities;
    for (FileLayer* layer = top; layer != nullptr; layer = layer->next) identities.push_back(layer->identity);
    return identities;
}

// Opens, writes, reads back and closes a file through the process stack.
void RoundTrip(const std::filesystem::path& path) {
    // An ASSERT that fails here leaves only this helper, and the calling test continues with its
    // own checks.
    FileHandle* handle = nullptr;
    ASSERT_TRUE(File::Open(path.c_str(), FileOpenMode::kRead | FileOpenMode::kWrite, handle));
    // Both transfers are positioned at offset 0, so they go out as WriteAt and ReadAt. The
    // counting test relies on this when it expects no plain Read. A second call on the same path
    // overwrites the same six bytes.
    ASSERT_TRUE(File::WriteAtBuffer(handle, "abcdef", 0, 6));
    char text[6] = {};
    EXPECT_TRUE(File::ReadAtExact(handle, text, 0, 6));
    EXPECT_EQ(std::string(text, 6), "abcdef");
    EXPECT_TRUE(File::Close(handle));
}

TEST(FileStackTest, FirstOperationBuildsTheWorkingStack) {
    FileStack stack{FileStack::kWorkingLayers};
    TemporaryFolder folder;
    EXPECT_EQ(File::GetPathKindOnLayer(stack.Top(), folder.Text().c_str()), FileKind::kDirectory);
    EXPECT_EQ(Identities(stack.Top()), (std::vector<const void*>{&FileStack::PosixLayer, &FileStack::NullLayer}));
    stack.Teardown();
}

TEST(FileStackTest, ThePosixLayerFillsEverySlot) {
    for (std::size_t slot = 0; slot < kFileOpCount; ++slot) {
        EXPECT_NE(FileStack::PosixLayer.slots[slot], nullptr) << slot;
    }
}

TEST(FileStackTest, TheReservedSlotIsNotSupported) {
    // Cleared first, so that the code checked below can only come from this request.
    Testing::ClearErrors();
    FileRequest request;
    request.op = FileOp::Reserved;
    EXPECT_FALSE(File::Execute(File::TopLayer(), request));
    EXPECT_EQ(Error::GetLastError(), Error::kNotSupported);
}

TEST(FileStackTest, ConcurrentFirstUseBuildsOneStack) {
    FileStack stack{FileStack::kWorkingLayers};
    TemporaryFolder folder;
    constexpr int kThreads = 8;
    // The latch holds all eight threads until the last has arrived, so that they reach the stack
    // at nearly the same moment.
    std::latch start(kThreads);
    std::atomic<int> answeredDirectory{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            if (File::GetPathKindOnLayer(stack.Top(), folder.Text().c_str()) == FileKind::kDirectory)
                ++answeredDirectory;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(answeredDirectory, kThreads);
    // Two layers, POSIX and null, mean that the racing threads did not each add a set of their
    // own.
    EXPECT_EQ(Identities(stack.Top()).size(), 2u);
    stack.Teardown();
}

TEST(FileStackTest, TheNullLayerRefusesAllButShutdown) {
    const FileTemplate* const onlyNull[] = {&FileStack::NullLayer};
    FileStack stack{onlyNull};
    Testing::ClearErrors();
    EXPECT_EQ(File::GetPathKindOnLayer(stack.Top(), "/"), FileKind::kMissing);
    FileHandle* handle = nullptr;
    EXPECT_FALSE(File::OpenOnLayer(stack.Top(), "/tmp", FileOpenMode::kRead, handle));
    // A caller therefore cannot learn from the error code that no real layer answered; the false
    // result is the only sign.
    EXPECT_EQ(Error::GetLastError(), 0) << "the null layer fails without a code";
    FileRequest shutdown;
    shutdown.op = FileOp::Shutdown;
    EXPECT_TRUE(stack.Dispatch(shutdown));
    stack.Teardown();
}

TEST(FileStackTest, ShutdownSendsShutdownThenEveryRequestFails) {
    // Listed from bottom to top, so the counting layer is uppermost and sees the Shutdown request
    // that Teardown sends down.
    const FileTemplate* const layers[] = {&FileStack::NullLayer, &FileStack::PosixLayer, &kCountingTemplate};
    FileStack stack{layers};
    CountingLayer::Reset();
    TemporaryFolder folder;
    ASSERT_EQ(File::GetPathKindOnLayer(stack.Top(), folder.Text().c_str()), FileKind::kDirectory);
    stack.Teardown();
    EXPECT_EQ(CountingLayer::Count(FileOp::Shutdown), 1);
    // Teardown leaves no top layer, and the calls below pass that null on. They report failure or
    // a missing path, and the refused open creates no file.
    EXPECT_EQ(stack.Top(), nullptr);
    FileHandle* handle = nullptr;
    EXPECT_FALSE(File::OpenOnLayer(stack.Top(), (folder / "f").c_str(), FileOpenMode::kWrite, handle));
    EXPECT_FALSE(Testing::Exists(folder / "f"));
    EXPECT_EQ(File::GetPathKindOnLayer(stack.Top(), folder.Text().c_str()), FileKind::kMissing);
}

// The module's shutdown of the process stack, in a child process so that
// the other tests keep their stack.
TEST(FileStackDeathTest, AfterTheProcessStackIsShutDownOpenFails) {
    // In this style the child runs the test binary anew and repeats this test from its start,
    // instead of carrying on from a bare fork. Threads of the parent therefore cannot leave it in
    // a half-copied state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TemporaryFolder folder;
    const std::string path = (folder / "file").string();
    EXPECT_EXIT(
        {
            FileHandle* handle = nullptr;
            const bool openedBefore = File::Open(path.c_str(), FileOpenMode::kWrite, handle) && File::Close(handle);
            File::ShutdownStack();
            const bool openedAfter = File::Open(path.c_str(), FileOpenMode::kWrite, handle);
            const bool passed = openedBefore && !openedAfter && File::TopLayer() == nullptr;
            // The child made a folder of its own and leaves without unwinding.
            std::error_code ignored;
            std::filesystem::remove_all(folder.Path(), ignored);
            std::exit(passed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Layers pushed on the process stack, popped again after each test.
class PushedLayerTest : public ::testing::Test {
protected:
    // The tallies are static and outlive each test, so every test here has to start from zero.
    void SetUp() override {
        CountingLayer::Reset();
        ReadOnlyCounter::reads = 0;
    }
    // Pops in the reverse order of pushing. It also runs after a failed ASSERT in the test body,
    // so a failing test does not leave its layers on the process stack.
    void TearDown() override {
        while (!pushed_.empty()) {
            EXPECT_TRUE(File::PopLayer(*pushed_.back()));
            pushed_.pop_back();
        }
    }
    FileLayer* Push(const FileTemplate& layerTemplate) {
        FileLayer* layer = File::PushLayer(layerTemplate);
        // Only a successful push is recorded, or TearDown would try to pop a layer that was never
        // added. The address is kept, so the template must outlive the test.
        if (layer != nullptr) pushed_.push_back(&layerTemplate);
        return layer;
    }

    TemporaryFolder folder;

private:
    std::vector<const FileTemplate*> pushed_;
};

TEST_F(PushedLayerTest, ACountingLayerSeesEveryFrontEndAndForwards) {
    FileLayer* counting = Push(kCountingTemplate);
    ASSERT_NE(counting, nullptr);
    RoundTrip(folder / "file");
    EXPECT_EQ(File::GetPathKind((folder / "file").c_str()), FileKind::kFile);
    struct Expected {
        FileOp op;
        int count;
    };
    // One RoundTrip makes one request each of Open, WriteAt, ReadAt and Close, and the kind query
    // adds one more. Read stays at 0 because the exact read of six bytes goes out as a single
    // ReadAt.
    for (const Expected& e :
         {Expected{FileOp::Open, 1}, Expected{FileOp::WriteAt, 1}, Expected{FileOp::ReadAt, 1},
          Expected{FileOp::Close, 1}, Expected{FileOp::GetPathKind, 1}, Expected{FileOp::Read, 0}}) {
        EXPECT_EQ(CountingLayer::Count(e.op), e.count) << static_cast<int>(e.op);
    }
    EXPECT_EQ(CountingLayer::lastSelf, counting);
}

TEST_F(PushedLayerTest, EmptySlotsAndForwardingReachTheLayerBelow) {
    for (const FileTemplate* layerTemplate : {&kEmptyTemplate, &kForwardingTemplate}) {
        ASSERT_NE(Push(*layerTemplate), nullptr);
        RoundTrip(folder / "file");
    }
    // Both layers are still pushed after the loop, so the second round trip went through the two
    // of them: 2 pushed + POSIX + null = 4.
    EXPECT_EQ(Identities(File::TopLayer()).size(), 4u);
}

// An inherited slot runs as the layer that owns it: a function that counts
// and passes on runs once, not once for the layer that inherited it and
// again for its owner.
TEST_F(PushedLayerTest, AnInheritedSlotRunsOnceAsItsOwner) {
    FileLayer* owner = Push(kCountingTemplate);
    ASSERT_NE(Push(kEmptyTemplate), nullptr);
    // From the top the order is now read counter, empty layer, counting layer. A ReadAt is counted
    // once by the first, then forwarded past the empty slot to the counting function, which must
    // add 1 and not 2.
    ASSERT_NE(Push(kReadAtCounterTemplate), nullptr);
    RoundTrip(folder / "file");
    EXPECT_EQ(CountingLayer::Count(FileOp::Open), 1);
    EXPECT_EQ(CountingLayer::Count(FileOp::ReadAt), 1);
    EXPECT_EQ(ReadOnlyCounter::reads, 1);
    EXPECT_EQ(CountingLayer::lastSelf, owner);
}

TEST_F(PushedLayerTest, PopAndFindGoByTemplate) {
    ASSERT_NE(Push(kCountingTemplate), nullptr);
    FileLayer* top = File::TopLayer();
    // Popping a template that is not on the stack fails and leaves the top as it was.
    EXPECT_FALSE(File::PopLayer(kForwardingTemplate));
    EXPECT_EQ(File::TopLayer(), top);
    EXPECT_EQ(File::FindLayer(kCountingTemplate), top);
    EXPECT_EQ(File::FindLayer(kForwardingTemplate), nullptr);
    FileLayer* posix = File::FindLayer(FileStack::PosixLayer);
    ASSERT_NE(posix, nullptr);
    // Addressing the POSIX layer directly bypasses the layers above it.
    EXPECT_EQ(File::GetPathKindOnLayer(posix, folder.Text().c_str()), FileKind::kDirectory);
    EXPECT_EQ(CountingLayer::Count(FileOp::GetPathKind), 0);
}

TEST(HandleInfoTest, AFailedRefreshGivesTheDefaultRecord) {
    TemporaryFolder folder;
    WriteWholeFile(folder / "file", "12345");
    FileHandle* handle = nullptr;
    // Share-write handles are refreshed on every query.
    ASSERT_TRUE(File::Open((folder / "file").c_str(), FileOpenMode::kRead | FileOpenMode::kShareWrite, handle));
    EXPECT_EQ(File::GetHandleInfo(handle)->size, 5);
    {
        // The fault holds for this block only; the query after it gets a real size again.
        FaultInjection injection;
        injection.faults.descriptorStatError = EIO;
        const FileInfo* info = File::GetHandleInfo(handle);
        // The query still returns a record that can be read, filled with defaults instead of the
        // stale size 5. Only CopyHandleInfo tells the caller of the failure, through its result.
        EXPECT_EQ(info->size, -1);
        EXPECT_EQ(info->kind, FileKind::kMissing);
        EXPECT_EQ(info->name, nullptr);
        FileInfo copy;
        EXPECT_FALSE(File::CopyHandleInfo(handle, copy));
    }
    EXPECT_EQ(File::GetHandleInfo(handle)->size, 5);
    EXPECT_TRUE(File::Close(handle));
}

}  // namespace
}  // namespace Quillmar
