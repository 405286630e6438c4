/*
 * Drives a layer stack with toy templates whose handlers write into the request which record they
 * ran as, so a test compares that trail with the expected path through the chain. The chain is
 * built on first use by the callback given to the constructor, and buildCount, shared by the whole
 * file, counts those calls. A slot left null is answered by a layer further down, while a filled
 * slot decides for itself whether to forward. Layers that were built have to be released with
 * FreeLayers, which the fixture does after each test.
 */
#include "core/stack/LayerStack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace Quillmar::Stack {
namespace {

struct ToyRequest {
    std::size_t op = 0;
    std::vector<std::string> trail;   // which layers ran, in order
    std::vector<const void*> selves;  // the record each one ran as
};

constexpr std::size_t kSlots = 3;
using ToyLayer = LayerRecord<ToyRequest, kSlots>;
using ToyTemplate = LayerTemplate<ToyRequest, kSlots>;
using ToyStack = LayerStack<ToyRequest, kSlots>;

// Declared ahead of the handlers because its definition needs the templates' addresses, and the
// templates in turn hold the handlers' addresses.
std::string NameOf(const ToyLayer& layer);

// Does its part, then passes the request on: the shape that would run twice
// if an inherited copy ran as the layer that inherited it.
bool RecordAndForward(ToyLayer& self, ToyRequest& request) {
    // Logged before forwarding, so the trail reads from the top layer down.
    request.trail.push_back(NameOf(self));
    request.selves.push_back(&self);
    // The result is dropped: the layer has answered even if nothing below it does, as happens when
    // the bottom layer runs this.
    ForwardToNext(self, request);
    return true;
}

bool RecordOnly(ToyLayer& self, ToyRequest& request) {
    request.trail.push_back(NameOf(self));
    request.selves.push_back(&self);
    return true;
}

// Bottom: every slot. Middle: slot 0 only. Forwarder: slot 1 forwards explicitly.
constexpr ToyTemplate kBottom{{&RecordAndForward, &RecordAndForward, &RecordOnly}};
constexpr ToyTemplate kMiddle{{&RecordAndForward, nullptr, nullptr}};
// The slot holds the forwarding function itself, so this layer passes the request on without
// leaving a name in the trail.
constexpr ToyTemplate kForwarder{{nullptr, &ForwardToNext<ToyRequest, kSlots>, nullptr}};
constexpr ToyTemplate kEmpty{};

// Compares template addresses, so two pushed copies of one template get the same name.
std::string NameOf(const ToyLayer& layer) {
    if (layer.identity == &kBottom) return "bottom";
    if (layer.identity == &kMiddle) return "middle";
    if (layer.identity == &kForwarder) return "forwarder";
    return "other";
}

// Atomic because the racing test may reach the build callback from several threads.
std::atomic<int> buildCount{0};

ToyLayer* BuildBottomOnly(ToyStack& stack) {
    ++buildCount;
    static constexpr const ToyTemplate* kChain[] = {&kBottom};
    return stack.BuildChain(kChain);
}

ToyLayer* BuildNothing(ToyStack&) {
    ++buildCount;
    return nullptr;
}

class LayerStackTest : public ::testing::Test {
protected:
    void SetUp() override { buildCount = 0; }
    void TearDown() override { stack.FreeLayers(); }

    // Dispatch's result is dropped here; an empty trail means that no recording handler ran.
    std::vector<std::string> Run(std::size_t op) {
        ToyRequest request;
        request.op = op;
        stack.Dispatch(request);
        return request.trail;
    }

    ToyStack stack{&BuildBottomOnly};
};

using Trail = std::vector<std::string>;

TEST_F(LayerStackTest, FirstRequestOfAnyOperationBuildsOnceAndIsAnswered) {
    EXPECT_EQ(Run(2), Trail{"bottom"});
    EXPECT_EQ(Run(0), Trail{"bottom"});
    EXPECT_EQ(buildCount, 1);
    ASSERT_NE(stack.Top(), nullptr);
    EXPECT_EQ(stack.Top()->identity, &kBottom);
    EXPECT_EQ(stack.Top()->next, nullptr);  // the start record is not part of the chain
}

TEST_F(LayerStackTest, RacingFirstRequestsBuildOnce) {
    constexpr int kThreads = 8;
    // Holds the threads until all eight have arrived, so that their first requests overlap.
    std::latch start(kThreads);
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            ToyRequest request;
            request.op = 2;
            // A thread that lost the race must still see the finished chain; one that got through
            // early with an empty trail is not counted.
            if (stack.Dispatch(request) && request.trail == Trail{"bottom"}) ++answered;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(buildCount, 1);
    EXPECT_EQ(answered, kThreads);
}

TEST_F(LayerStackTest, EmptySlotsRunAsTheirOwner) {
    ToyLayer* middle = stack.PushLayer(kMiddle);
    ToyLayer* bottom = stack.FindLayer(kBottom);
    ASSERT_NE(middle, nullptr);
    ASSERT_NE(bottom, nullptr);

    // Its own slot runs first and forwards once.
    EXPECT_EQ(Run(0), (Trail{"middle", "bottom"}));
    // An inherited slot runs once, as the bottom layer, not as the middle one.
    ToyRequest request;
    request.op = 1;
    EXPECT_TRUE(stack.Dispatch(request));
    EXPECT_EQ(request.trail, Trail{"bottom"});
    // The record passed as self decides where forwarding continues. Run as the middle layer, the
    // handler would forward to the bottom one and log it twice.
    EXPECT_EQ(request.selves, std::vector<const void*>{bottom});
    EXPECT_EQ(middle->slots[1].owner, bottom);
}

// Slot 0 has to resolve past two empty layers, slot 2 past three.
TEST_F(LayerStackTest, InheritanceReachesThroughSeveralEmptyLayers) {
    stack.PushLayer(kMiddle);
    stack.PushLayer(kEmpty);
    stack.PushLayer(kEmpty);
    EXPECT_EQ(Run(0), (Trail{"middle", "bottom"}));
    EXPECT_EQ(Run(2), Trail{"bottom"});
}

TEST_F(LayerStackTest, ExplicitForwardReachesTheLayerBelow) {
    stack.PushLayer(kForwarder);
    EXPECT_EQ(Run(1), Trail{"bottom"});
}

TEST_F(LayerStackTest, RequestsWithoutAnyAnswerYieldFalse) {
    struct Case {
        const char* name;
        std::size_t op;
    };
    // A stack of only empty layers: nothing answers.
    ToyStack empty{[](ToyStack& s) {
        static constexpr const ToyTemplate* kChain[] = {&kEmpty, &kForwarder};
        return s.BuildChain(kChain);
    }};
    for (const Case& c : {Case{"empty slot", 0}, Case{"forward at the bottom", 1}, Case{"op out of range", 7}}) {
        ToyRequest request;
        request.op = c.op;
        EXPECT_FALSE(empty.Dispatch(request)) << c.name;
    }
    empty.FreeLayers();
}

TEST_F(LayerStackTest, PopRemovesOnlyAMatchingTop) {
    stack.PushLayer(kMiddle);
    ToyLayer* top = stack.Top();
    // The bottom layer is in the stack but not on top, so the pop is refused and the top stays.
    EXPECT_FALSE(stack.PopLayer(kBottom));
    EXPECT_EQ(stack.Top(), top);
    EXPECT_TRUE(stack.PopLayer(kMiddle));
    EXPECT_EQ(stack.Top()->identity, &kBottom);
}

TEST_F(LayerStackTest, FindLayerGivesTheTopmostCopy) {
    ToyLayer* lower = stack.PushLayer(kMiddle);
    ToyLayer* upper = stack.PushLayer(kMiddle);
    EXPECT_NE(lower, upper);
    EXPECT_EQ(stack.FindLayer(kMiddle), upper);
    EXPECT_EQ(stack.FindLayer(kForwarder), nullptr);
}

TEST_F(LayerStackTest, ShutdownSendsTheRequestThenRefusesEverything) {
    // Pushing builds the chain too: the bottom layer answers below although no request came
    // before.
    stack.PushLayer(kMiddle);
    ToyRequest shutdown;
    shutdown.op = 0;
    EXPECT_TRUE(stack.Shutdown(shutdown));
    EXPECT_EQ(shutdown.trail, (Trail{"middle", "bottom"}));
    EXPECT_TRUE(stack.IsShutDown());
    EXPECT_TRUE(Run(2).empty());
    EXPECT_EQ(stack.PushLayer(kMiddle), nullptr);
    EXPECT_EQ(buildCount, 1);
}

// Shutting down settles the state for good, so a later request must not start the build that never
// took place.
TEST_F(LayerStackTest, ShutdownOfAnUnusedStackDoesNotBuildIt) {
    ToyRequest shutdown;
    EXPECT_FALSE(stack.Shutdown(shutdown));
    EXPECT_EQ(buildCount, 0);
    EXPECT_TRUE(Run(0).empty());
    EXPECT_EQ(buildCount, 0);
}

TEST_F(LayerStackTest, FailedBuildLeavesAStackThatAnswersNothing) {
    ToyStack failing{&BuildNothing};
    ToyRequest request;
    EXPECT_FALSE(failing.Dispatch(request));
    // A failed build is final: the second request must not call the callback again.
    EXPECT_FALSE(failing.Dispatch(request));
    EXPECT_EQ(buildCount, 1);
    EXPECT_TRUE(failing.IsShutDown());
}

// A process-wide stack must be usable from other translation units' static
// initialisation, so it has to be constant-initialised.
constinit ToyStack processWideStack{&BuildBottomOnly};

TEST(LayerStackConstantInit, GlobalStackWorks) {
    ToyRequest request;
    request.op = 2;
    EXPECT_TRUE(processWideStack.Dispatch(request));
    processWideStack.FreeLayers();
}

}  // namespace
}  // namespace Quillmar::Stack
