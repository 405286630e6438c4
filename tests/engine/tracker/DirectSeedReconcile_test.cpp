/*
 * Checks how ReconcileDirectSeeds turns the current seeds, the tracker's direct reply and the
 * description's addresses into seeds to remove and seeds to add. A given list replaces everything
 * not on it, and without one the description's addresses apply again. New seeds are returned in
 * random order, so the tests compare them as a set or collect the orders seen.
 */
#include "engine/tracker/DirectSeedReconcile.h"

#include <gtest/gtest.h>

#include <set>

namespace Quillmar::Engine {
namespace {

using Urls = std::vector<std::string>;

TEST(DirectSeedReconcile, TheListDecidesWhichSeedsStayGoAndCome) {
    const Urls description = {"http://d1/", "http://d2/"};
    struct Case {
        const char* name;
        Urls current;
        DirectReply direct;
        Urls remove;
        // A set, because the order of the additions is random; removals are compared in order.
        std::set<std::string> add;
    };
    const Case cases[] = {
        {"two tracker addresses replace the description's",
         description,
         {{"http://t1/", "http://t2/"}, 50000, true},
         description,
         {"http://t1/", "http://t2/"}},
        {"an address already a seed stays",
         {"http://t1/", "http://d1/"},
         {{"http://t1/", "http://t2/"}, 0, true},
         {"http://d1/"},
         {"http://t2/"}},
        {"an empty url removes every seed", description, {{}, 0, true}, description, {}},
        {"no url: back to the description's addresses",
         {"http://t1/", "http://d2/"},
         {},
         {"http://t1/"},
         {"http://d1/"}},
        {"no url and nothing changed", description, {}, {}, {}},
        {"a repeated address is added once", {}, {{"http://t1/", "http://t1/"}, 0, true}, {}, {"http://t1/"}},
    };
    std::mt19937 random(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SeedChanges changes = ReconcileDirectSeeds(c.current, c.direct, description, random);
        EXPECT_EQ(c.remove, changes.remove);
        EXPECT_EQ(c.add, std::set<std::string>(changes.add.begin(), changes.add.end()));
        // The set above hides duplicates, so the sizes are compared too: an address listed twice
        // must be added once.
        EXPECT_EQ(c.add.size(), changes.add.size());
    }
}

TEST(DirectSeedReconcile, NewSeedsComeInEveryOrder) {
    const DirectReply direct{{"http://a/", "http://b/", "http://c/"}, 0, true};
    std::set<Urls> orders;
    std::mt19937 random(7);
    // Three addresses have 3! = 6 orders. The loop stops once all have turned up, and 200 rounds
    // are far more than a fair shuffle needs; the fixed seed makes the run repeatable.
    for (int i = 0; i < 200 && orders.size() < 6; ++i) orders.insert(ReconcileDirectSeeds({}, direct, {}, random).add);
    EXPECT_EQ(6u, orders.size());
}

}  // namespace
}  // namespace Quillmar::Engine
