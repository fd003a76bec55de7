#pragma once
// One pseudo-random generator for the whole process, safe to draw from on any
// thread. The open-ended progress reports take their pauses from it.

#include <chrono>

namespace kt450::SharedRandom {

// A whole number from `minValue` up to, but not including, `maxValue`.
int Next(int minValue, int maxValue);

// The pause between two reports of a progress whose end is not known: 500 to
// 999 ms, drawn anew each time.
inline std::chrono::milliseconds ProgressPause() { return std::chrono::milliseconds(Next(500, 1000)); }

}  // namespace kt450::SharedRandom
