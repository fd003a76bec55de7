#pragma once
// The progress callbacks of the session and factory operations. They are
// called on the operation's own flow and must return quickly.

#include <functional>
#include <optional>
#include <string_view>

#include "model/date_time.hpp"
#include "model/records.hpp"

namespace kt450 {

using StepProgress = std::function<void(std::string_view step)>;
using PercentageProgress =
    std::function<void(std::string_view step, std::optional<int> percentage)>;
using DateTimeProgress =
    std::function<void(std::string_view step, std::optional<DateTime> dateTime)>;
// The port is absent for a step that concerns no single port.
using PortProgress =
    std::function<void(std::string_view step, std::optional<std::string_view> port)>;
using RecoveryProgress = std::function<void(
    std::string_view step, std::optional<std::string_view> port, std::optional<int> percentage)>;
using CalibrationStatusCallback =
    std::function<void(const CalibrationStatus& status, int secondsLeft)>;
using CalibrationResultCallback = std::function<void(const CalibrationResult& result)>;

}  // namespace kt450
