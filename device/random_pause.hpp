#pragma once
// The random draws of the long-running procedures: the pause between two
// reports of an open-ended progress, and how many frames a language-pack
// upload sends between two reports. Both come from one generator for the
// whole process, which any thread may draw from.

#include <chrono>

namespace kt450 {

// A whole number of milliseconds from 500 to 999.
std::chrono::milliseconds RandomPause();

// A whole number from 15 to 29.
int RandomReportingStep();

}  // namespace kt450
