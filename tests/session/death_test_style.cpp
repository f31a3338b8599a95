// Death tests re-run the test program: the child then starts its own peers
// and its own Qt application object instead of sharing the parent's.
#include <gtest/gtest.h>

namespace {

class ThreadsafeDeathTests : public ::testing::Environment {
public:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The environment is registered at start; its SetUp runs once the flags are read.
::testing::Environment* const threadsafeDeathTests =
    ::testing::AddGlobalTestEnvironment(new ThreadsafeDeathTests);

} // namespace
