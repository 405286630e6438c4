/*
 * Checks reference-counted module tables: how references and dependency edges raise a count, when
 * a module at zero is shut down, and in which order that happens. Shutdown callbacks take no
 * arguments, so they report by appending a name to one vector shared by the tests. The fixture
 * clears that vector and gives every test its own tables, while the ModuleRef test works on the
 * registry of the process and has to clear the vector itself.
 */
#include "core/module/ModuleRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Quillmar {
namespace {

std::vector<std::string> shutdownOrder;

// The name is a template argument, so each instantiation is a separate function that fits the
// argument-free callback type and still knows which module it stands for.
template <const char* Name>
void RecordShutdown() {
    shutdownOrder.push_back(Name);
}

// Named arrays are needed here, because a string literal cannot be a template argument.
constexpr char kA[] = "A";
constexpr char kB[] = "B";
constexpr char kLog[] = "Quillmar::Log";
constexpr char kTime[] = "Quillmar::Time";

using Order = std::vector<std::string>;

class ModuleRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { shutdownOrder.clear(); }

    std::int32_t CountOf(const char* name) {
        ModuleRecord* record = tables.Find(name);
        // A missing record gives a number that no test expects, so the comparison fails instead of
        // a null pointer being read.
        return record != nullptr ? record->count : -1000;
    }

    ModuleTables<> tables;
};

TEST_F(ModuleRegistryTest, AddRefCreatesARecordOnceAndCounts) {
    ModuleRecord* first = tables.AddRef(kA);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(tables.AddRef(kA), first);
    EXPECT_EQ(first->count, 2);
    EXPECT_STREQ(first->name, "A");
    // A new record carries the no-op callback, not null; null is what a module that has been shut
    // down shows.
    EXPECT_EQ(first->callback, &NoOpModuleCallback);
    EXPECT_EQ(tables.ModuleCount(), 1u);
}

TEST_F(ModuleRegistryTest, DuplicateDependencyAddsOneEdge) {
    tables.AddRef(kA);
    tables.AddRef(kB);
    EXPECT_TRUE(tables.AddDependency(kA, kB));
    EXPECT_TRUE(tables.AddDependency(kA, kB));
    // One reference comes from AddRef and one from the first edge. The repeated call succeeds but
    // adds neither an edge nor a reference.
    EXPECT_EQ(CountOf(kB), 2);
    EXPECT_EQ(tables.Find(kA)->needsCount, 1);
}

TEST_F(ModuleRegistryTest, CountZeroNoOpModuleIsShutByTheNextPassAndReleasesItsNeeds) {
    // "A" exists only as a dependent: count 0, default callback.
    tables.AddDependency(kA, kB);
    tables.SetCallback(kB, &RecordShutdown<kB>);
    EXPECT_EQ(CountOf(kB), 1);

    // Releasing an unrelated module starts the pass. It also finds A at zero, shuts it and drops
    // its edge, which takes B from 1 to 0 and runs B's callback in the same pass.
    tables.AddRef("Other");
    EXPECT_TRUE(tables.Release("Other"));
    EXPECT_EQ(tables.Find(kA)->callback, nullptr);
    EXPECT_EQ(tables.Find(kA)->needs, nullptr);
    EXPECT_EQ(CountOf(kB), 0);
    // A and Other were shut as well, but their no-op callbacks leave no entry.
    EXPECT_EQ(shutdownOrder, Order{"B"});
}

TEST_F(ModuleRegistryTest, LastLogReferenceShutsOnlyLogWhileTimeIsHeld) {
    tables.AddRef(kTime);  // someone else's reference
    tables.AddRef(kTime);
    tables.SetCallback(kTime, &RecordShutdown<kTime>);
    tables.AddRef(kLog);
    tables.SetCallback(kLog, &RecordShutdown<kLog>);
    // Time now stands at 3, two direct references and this edge. Shutting Log gives the edge back,
    // which leaves 2, so two more releases are needed before Time's callback runs.
    tables.AddDependency(kLog, kTime);

    tables.Release(kLog);
    EXPECT_EQ(shutdownOrder, Order{kLog});
    EXPECT_EQ(CountOf(kTime), 2);
    tables.Release(kTime);
    EXPECT_EQ(shutdownOrder, Order{kLog});
    tables.Release(kTime);
    EXPECT_EQ(shutdownOrder, (Order{kLog, kTime}));
}

TEST_F(ModuleRegistryTest, DependentShutsDownBeforeWhatItNeeds) {
    tables.AddRef(kA);
    tables.SetCallback(kA, &RecordShutdown<kA>);
    tables.AddRef(kB);
    tables.SetCallback(kB, &RecordShutdown<kB>);
    tables.AddDependency(kA, kB);

    // B stands at 2, its own reference and the one from A's edge. This release leaves 1, so
    // nothing is shut.
    EXPECT_FALSE(tables.Release(kB));
    EXPECT_TRUE(shutdownOrder.empty());
    // A reaches zero and its callback runs first; only then is its edge released, which takes B to
    // zero.
    EXPECT_TRUE(tables.Release(kA));
    EXPECT_EQ(shutdownOrder, (Order{"A", "B"}));
    // A callback runs at most once.
    tables.Release(kA);
    EXPECT_EQ(shutdownOrder.size(), 2u);
}

TEST_F(ModuleRegistryTest, NamesWithTheSameHashStayApart) {
    // Should the hash function change so that these names no longer collide, the build stops here
    // instead of the test passing without testing anything.
    static_assert(ModuleNameHash("Module479599") == ModuleNameHash("Module662382"));
    ModuleRecord* first = tables.AddRef("Module479599");
    ModuleRecord* second = tables.AddRef("Module662382");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(tables.Find("Module662382"), second);
    EXPECT_EQ(first->count, 1);
}

TEST(ModuleNameHash, ZeroIsNeverAHash) {
    EXPECT_EQ(ModuleNameHash(""), 16777619u);
    EXPECT_NE(ModuleNameHash("Quillmar::Memory"), 0u);
}

// Each table, filled to its capacity, refuses the next registration with a
// diagnostic and leaves what was registered intact.
TEST(ModuleTablesCapacity, FullTablesRefuse) {
    struct Case {
        const char* table;
        // Fills a small table, tries one registration too many and returns true if that was
        // refused and the earlier entries still answer. A lambda without captures converts to this
        // pointer.
        bool (*overflow)();
    };
    // The capacities are given in the order records, name bytes, dependencies, hash entries. The
    // first four cases each make one of them small enough to fill first; the last uses the default
    // sizes.
    const Case cases[] = {
        {"record",
         [] {
             ModuleTables<ModuleCapacity{2, 64, 4, 8}> t;
             t.AddRef("one");
             t.AddRef("two");
             return t.AddRef("three") == nullptr && t.Find("two")->count == 1 && t.ModuleCount() == 2;
         }},
        {"name",
         [] {
             ModuleTables<ModuleCapacity{8, 8, 4, 8}> t;
             t.AddRef("abcd");  // 5 bytes of 8
             // Three bytes are left. "xyz" needs 4 with its terminator and is refused; "xy" needs
             // exactly 3 and still fits, so the refusal used up no space.
             return t.AddRef("xyz") == nullptr && t.AddRef("xy") != nullptr;
         }},
        {"dependency",
         [] {
             ModuleTables<ModuleCapacity{8, 64, 1, 8}> t;
             t.AddDependency("a", "b");
             // The record for c is created before the edge is refused, so it exists with count 0.
             return !t.AddDependency("a", "c") && t.Find("c")->count == 0 && t.Find("a")->needsCount == 1;
         }},
        {"hash",
         [] {
             ModuleTables<ModuleCapacity{8, 64, 4, 2}> t;
             t.AddRef("one");
             t.AddRef("two");
             // A name already registered is still found in a full table, because it needs no new
             // entry.
             return t.AddRef("three") == nullptr && t.AddRef("one") != nullptr;
         }},
        {"record",
         [] {
             ModuleTables<> t;
             for (int i = 0; i < 32; ++i) t.AddRef(("Module" + std::to_string(i)).c_str());
             return t.AddRef("Module32") == nullptr && t.ModuleCount() == 32;
         }},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        const bool refused = c.overflow();
        // The capture ends before the expectations run, so their own failure messages are not
        // swallowed.
        const std::string diagnostic = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(refused) << c.table;
        EXPECT_NE(diagnostic.find(std::string(c.table) + " table full"), std::string::npos) << diagnostic;
        EXPECT_NE(diagnostic.find("refused"), std::string::npos) << diagnostic;
    }
}

TEST(ModuleRefTest, ReleasesOnceAndKeepsAnAttachedCallback) {
    constexpr const char* kName = "Test::ModuleRef";
    {
        ModuleRef withCallback(kName, &RecordShutdown<kA>);
        ModuleRef plain(kName);  // must not replace the callback
        EXPECT_EQ(ModuleRegistry::Process().Find(kName)->count, 2);
        EXPECT_EQ(ModuleRegistry::Process().Find(kName)->callback, &RecordShutdown<kA>);
        shutdownOrder.clear();
        plain.Release();
        // A second release of the same object does nothing; otherwise the count would fall to 0
        // while withCallback still holds its reference.
        plain.Release();
        EXPECT_EQ(ModuleRegistry::Process().Find(kName)->count, 1);
        EXPECT_TRUE(shutdownOrder.empty());
    }
    // Both destructors have run. plain had nothing left to release, so the count ends at 0 and not
    // at -1.
    EXPECT_EQ(ModuleRegistry::Process().Find(kName)->count, 0);
    EXPECT_EQ(shutdownOrder, Order{"A"});
}

}  // namespace
}  // namespace Quillmar
