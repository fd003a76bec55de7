// The process-wide generator of the progress pauses covers its whole range.

#include "device/random_pause.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kt450 {
namespace {

TEST(RandomPause, ProgressPausesCoverFiveHundredTo999Milliseconds) {
  std::set<long long> drawn;
  for (int i = 0; i < 20000; ++i) drawn.insert(RandomPause().count());
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(*drawn.begin(), 500);
  EXPECT_EQ(*drawn.rbegin(), 999);
  EXPECT_EQ(drawn.size(), 500u);
}

}  // namespace
}  // namespace kt450
