#pragma once
// Included by a test file: every test of its executable runs in a network
// namespace of its own (when the tests run as root).

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/PrivateNetwork.h"

namespace Quillmar::Testing {

class PrivateNetworkEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        if (!EnterPrivateNetwork())
            std::fputs("note: no private network namespace (not root); using the machine's loopback\n", stderr);
    }
};

inline ::testing::Environment* const privateNetworkEnvironment =
    ::testing::AddGlobalTestEnvironment(new PrivateNetworkEnvironment);

}  // namespace Quillmar::Testing
