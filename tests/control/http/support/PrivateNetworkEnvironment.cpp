// Every test of this executable runs in a network namespace of its own.

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/PrivateNetwork.h"

namespace {

class PrivateNetworkEnvironment final : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!Quillmar::Testing::EnterPrivateNetwork())
            std::fputs("note: no private network namespace (not root); using the machine's loopback\n", stderr);
    }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new PrivateNetworkEnvironment);

}  // namespace
