#include "service/host_environment.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <cstdlib>

namespace kt450::service {

std::string EnvironmentName() {
  const char* name = std::getenv("KT450_ENVIRONMENT");
  return name && *name ? name : "Production";
}

bool IsDevelopment(std::string_view environmentName) {
  return boost::algorithm::iequals(environmentName, "Development");
}

}  // namespace kt450::service
