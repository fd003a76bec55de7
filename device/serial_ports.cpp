#include "device/serial_ports.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace kt450 {

namespace {

std::vector<std::string> SplitPaths(std::string_view configured) {
  std::vector<std::string> paths;
  while (!configured.empty()) {
    const auto end = configured.find(':');
    const auto path = configured.substr(0, end);
    if (!path.empty()) paths.emplace_back(path);
    if (end == std::string_view::npos) break;
    configured.remove_prefix(end + 1);
  }
  return paths;
}

// serial_core registers every possible UART of a driver; the ones without
// hardware report port type 0.
bool HasNoUart(const std::filesystem::path& entry) {
  std::ifstream typeFile(entry / "type");
  int type = -1;
  return typeFile >> type && type == 0;
}

// The kernel writes '/' in a device name as '!' in sysfs.
std::string DevicePath(std::string name) {
  std::replace(name.begin(), name.end(), '!', '/');
  return "/dev/" + name;
}

}  // namespace

std::vector<std::string> ListSerialPorts(std::optional<std::string_view> configured,
                                         const std::filesystem::path& ttyClass) {
  if (configured) return SplitPaths(*configured);
  std::vector<std::string> ports;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(ttyClass, error)) {
    std::error_code ignored;
    if (!std::filesystem::exists(entry.path() / "device", ignored)) continue;
    if (HasNoUart(entry.path())) continue;
    ports.push_back(DevicePath(entry.path().filename().string()));
  }
  std::sort(ports.begin(), ports.end());
  return ports;
}

std::vector<std::string> GetPortNames() {
  const char* configured = std::getenv("KT450_SERIAL_PORTS");
  return ListSerialPorts(configured ? std::optional<std::string_view>(configured) : std::nullopt,
                         "/sys/class/tty");
}

}  // namespace kt450
