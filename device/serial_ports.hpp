#pragma once
// The names of the computer's serial ports. This is the one place that knows
// how the platform lists them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kt450 {

// The serial ports as device paths ("/dev/ttyUSB0"), in ascending order of
// name. When the environment variable KT450_SERIAL_PORTS is set, its
// ':'-separated paths replace the list, in the order given; set but empty, it
// leaves no ports at all.
std::vector<std::string> GetPortNames();

// The same from explicit sources, for tests: `configured` stands for the
// environment variable (absent when unset) and `ttyClass` for /sys/class/tty.
// Without a configured list, a port is an entry of `ttyClass` with a device
// behind it; a UART that the kernel registered without finding one (type 0) is
// left out.
std::vector<std::string> ListSerialPorts(std::optional<std::string_view> configured,
                                         const std::filesystem::path& ttyClass);

}  // namespace kt450
