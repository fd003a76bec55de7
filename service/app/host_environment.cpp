#include "service/app/host_environment.hpp"

#include <cstdlib>

#include "service/host/ascii_text.hpp"

namespace kt450::service {

std::string EnvironmentName() {
  const char* name = std::getenv("KT450_ENVIRONMENT");
  return name && *name ? name : "Production";
}

bool IsDevelopment(std::string_view environmentName) {
  return EqualsIgnoringCase(environmentName, "Development");
}

}  // namespace kt450::service
