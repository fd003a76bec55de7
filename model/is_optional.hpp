#pragma once
// Whether a member may be absent: the one test behind the JSON contract's
// absent values, the settings export's required members and the writes'
// merge of a command into its record.

#include <optional>

namespace kt450 {

template <typename T>
inline constexpr bool IsOptional = false;
template <typename T>
inline constexpr bool IsOptional<std::optional<T>> = true;

}  // namespace kt450
