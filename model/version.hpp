#pragma once
// The one firmware-version test behind every firmware-dependent feature.

namespace kt450::VersionExtensions {

// True when firmware major.minor reaches requiredMajor.requiredMinor. Firmware
// 4.83 passes no test at all.
bool GreaterOrEqualTo(int requiredMajor, int requiredMinor, int major, int minor);

}  // namespace kt450::VersionExtensions
