#pragma once

#include <string>
#include <string_view>

namespace kt450::service {

// The host environment's name: $KT450_ENVIRONMENT, "Production" when unset.
std::string EnvironmentName();

// "Development" (any letter case) switches on the development-only parts.
bool IsDevelopment(std::string_view environmentName);

}  // namespace kt450::service
