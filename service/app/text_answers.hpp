#pragma once
// The routes' answers of a fixed text, written as a JSON string.

#include <string_view>

#include "service/host/results.hpp"

namespace kt450::service {

// 200 with the text.
Result Text(std::string_view text);
// 400 with the text: a route's expected condition ("No scope exist").
Result Refusal(std::string_view text);

}  // namespace kt450::service
