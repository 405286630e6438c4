#pragma once
// A table row comparing a produced text with the expected one.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace Quillmar::Testing {

struct TextCase {
    const char* label;
    std::string actual;
    std::string expected;
};

inline void CheckTexts(std::initializer_list<TextCase> cases) {
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.label;
}

}  // namespace Quillmar::Testing
