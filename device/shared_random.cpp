#include "device/shared_random.hpp"

#include <mutex>
#include <random>

namespace kt450::SharedRandom {

int Next(int minValue, int maxValue) {
  static std::mutex guard;
  static std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int> distribution(minValue, maxValue - 1);
  const std::lock_guard lock(guard);
  return distribution(generator);
}

}  // namespace kt450::SharedRandom
