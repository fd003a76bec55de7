#include "device/random_pause.hpp"

#include <mutex>
#include <random>

namespace kt450 {
namespace {

int Draw(int lowest, int highest) {
  static std::mutex mutex;
  static std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int> distribution(lowest, highest);
  const std::scoped_lock lock(mutex);
  return distribution(generator);
}

}  // namespace

std::chrono::milliseconds RandomPause() { return std::chrono::milliseconds(Draw(500, 999)); }

int RandomReportingStep() { return Draw(15, 29); }

}  // namespace kt450
