#include "service/app/application_data_folder.hpp"

#include <cstdlib>

namespace kt450::service {

std::filesystem::path ApplicationDataFolder() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
    return config;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "") / ".config";
}

}  // namespace kt450::service
