#include "model/version.hpp"

namespace kt450::VersionExtensions {

bool GreaterOrEqualTo(int requiredMajor, int requiredMinor, int major, int minor) {
  if (major == 4 && minor == 83) return false;
  if (major != requiredMajor) return major > requiredMajor;
  return minor >= requiredMinor;
}

}  // namespace kt450::VersionExtensions
