/*
 * Feeds hand-built launcher messages to a LauncherState and reads back what it kept, along with
 * the log line that tags produce. A message carries a type, a list of numbers and a text; tags and
 * text are taken from the text, values from the numbers. Tags add up over messages, while a later
 * text replaces the earlier one.
 */
#include "engine/launcher/LauncherState.h"

#include <gtest/gtest.h>

namespace Engine {
namespace {

using namespace std::chrono_literals;
using Tags = std::vector<std::string>;

// A semicolon closes an entry, so "a;;b;" has three tags and ";" has one empty tag. Text after the
// last semicolon still counts as an entry.
TEST(LauncherTags, SplitAsLinesEndedBySemicolons) {
    const struct {
        std::string_view text;
        Tags tags;
    } rows[] = {
        {"a;b", {"a", "b"}}, {"a;;b", {"a", "", "b"}}, {"a;;b;", {"a", "", "b"}}, {";", {""}}, {"", {}},
    };
    for (const auto& row : rows) EXPECT_EQ(SplitLauncherTags(row.text), row.tags) << row.text;
}

TEST(LauncherState, TagsAddUpAndAreLoggedAsTheyCame) {
    std::string log;
    LauncherState state([&log](std::string_view text) { log += text; });
    // The tags text comes without a NUL and with its exact length.
    const std::string first = "a;;b;";
    EXPECT_TRUE(state.OnLauncherMessage({kLauncherTags, {}, first}));
    // The percent signs must come out unchanged, so tag text may not serve as a format string.
    EXPECT_TRUE(state.OnLauncherMessage({kLauncherTags, {}, "%s%n"}));
    EXPECT_TRUE(state.OnLauncherMessage({kLauncherTags, {}, ""}));
    EXPECT_EQ(state.Tags(), (Tags{"a", "", "b", "%s%n"}));
    EXPECT_EQ(log, "Launcher sent tags: a, , b\nLauncher sent tags: %s%n\nLauncher sent tags:  <none>");
}

TEST(LauncherState, TextIsCutTo259CharactersAndSignalled) {
    LauncherState state;
    EXPECT_FALSE(state.WaitForText(0ms));
    const std::string longText = std::string(300, 'x') + '\0';
    EXPECT_TRUE(state.OnLauncherMessage({kLauncherText, {}, longText}));
    EXPECT_EQ(state.Text(), std::string(259, 'x'));
    EXPECT_TRUE(state.WaitForText(0ms));
    // A short text keeps every character, with or without its NUL.
    state.OnLauncherMessage({kLauncherText, {}, std::string_view("hello\0", 6)});
    EXPECT_EQ(state.Text(), "hello");
    state.OnLauncherMessage({kLauncherText, {}, "abc"});
    EXPECT_EQ(state.Text(), "abc");
}

TEST(LauncherState, ValuesAreHighWordFirstPairs) {
    LauncherState state;
    // The first pair is 1 * 4294967296 + 705032704 = 5000000000. The pair -1, -1 gives -1 only if
    // the low word is joined without its sign. The seventh number belongs to no pair and is
    // ignored.
    EXPECT_TRUE(state.OnLauncherMessage({kLauncherValues, {1, 705032704, -1, -1, 0, 7, 99}, {}}));
    EXPECT_EQ(state.Values(), (std::array<std::int64_t, 3>{5'000'000'000, -1, 7}));
}

TEST(LauncherState, OnlyTheEnginesTypesAreHandled) {
    LauncherState state;
    EXPECT_TRUE(state.OnLauncherMessage({kLauncherNotify, {}, "x"}));
    EXPECT_FALSE(state.OnLauncherMessage({0x8008, {}, "x"}));
    EXPECT_FALSE(state.OnLauncherMessage({0x8002, {}, {}}));
    EXPECT_TRUE(state.Tags().empty());
}

}  // namespace
}  // namespace Engine
