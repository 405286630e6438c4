/*
 * Checks that splitting text at a separator loses no empty pieces.
 */
#include "app/environment/TagText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Quillmar::App {
namespace {

using Pieces = std::vector<std::string>;

// There is one piece more than there are separators, so empty text gives one empty piece and
// "a,b," gives three.
TEST(SplitText, KeepsEveryPieceBetweenSeparators) {
    const struct {
        const char* text;
        Pieces pieces;
    } cases[] = {
        {"a,,b", {"a", "", "b"}}, {"a,b,", {"a", "b", ""}}, {"", {""}},
        {",", {"", ""}},          {"abc", {"abc"}},         {",x", {"", "x"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitText(c.text, ','), c.pieces) << '"' << c.text << '"';
}

}  // namespace
}  // namespace Quillmar::App
