#pragma once

#include <filesystem>

namespace kt450::service {

// The user's application-data folder, as the platform maps it: on Linux
// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
std::filesystem::path ApplicationDataFolder();

}  // namespace kt450::service
