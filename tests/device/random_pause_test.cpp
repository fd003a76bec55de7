// The random draws: every value of their ranges comes up, and nothing outside
// them, also when several threads draw at once.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "device/random_pause.hpp"

namespace kt450 {
namespace {

struct DrawCase {
  const char* name;
  std::function<int()> draw;
  int lowest;
  int highest;
};

class RandomDrawTest : public ::testing::TestWithParam<DrawCase> {};

TEST_P(RandomDrawTest, DrawsEveryValueOfItsRangeAndNoOther) {
  const DrawCase& c = GetParam();
  // Enough draws that a value missing from a fair range is out of the
  // question (about e^-40 for the pauses).
  const int draws = (c.highest - c.lowest + 1) * 40;
  std::vector<std::multiset<int>> seen(4);
  std::vector<std::thread> threads;
  for (auto& values : seen) {
    threads.emplace_back([&c, &values, draws] {
      for (int i = 0; i < draws / 4; ++i) values.insert(c.draw());
    });
  }
  for (auto& thread : threads) thread.join();

  std::set<int> all;
  for (const auto& values : seen) all.insert(values.begin(), values.end());
  EXPECT_EQ(*all.begin(), c.lowest);
  EXPECT_EQ(*all.rbegin(), c.highest);
  EXPECT_EQ(all.size(), static_cast<std::size_t>(c.highest - c.lowest + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Draws, RandomDrawTest,
    ::testing::Values(DrawCase{"Pause", [] { return static_cast<int>(RandomPause().count()); }, 500,
                               999},
                      DrawCase{"ReportingStep", [] { return RandomReportingStep(); }, 15, 29}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kt450
