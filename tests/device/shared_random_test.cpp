// The process-wide generator of the progress pauses.

#include "device/shared_random.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kt450 {
namespace {

TEST(SharedRandom, ProgressPausesCoverFiveHundredTo999Milliseconds) {
  std::set<long long> drawn;
  for (int i = 0; i < 20000; ++i) drawn.insert(SharedRandom::ProgressPause().count());
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(*drawn.begin(), 500);
  EXPECT_EQ(*drawn.rbegin(), 999);
  EXPECT_EQ(drawn.size(), 500u);
}

}  // namespace
}  // namespace kt450
