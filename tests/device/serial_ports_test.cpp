#include "device/serial_ports.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kt450 {
namespace {

namespace fs = std::filesystem;
using Ports = std::vector<std::string>;

// A stand-in for /sys/class/tty: consoles without a device, UARTs with and
// without hardware, USB adapters, a device link that points nowhere.
class TtyClassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("kt450-tty-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "devices" / "usb");
    Entry("tty0", false);
    Entry("console", false);
    Entry("ttyS0", true, 4);
    Entry("ttyS1", true, 0);
    Entry("ttyUSB1", true);
    Entry("ttyUSB0", true);
    Entry("ttyACM0", true);
    Entry("ttyS!x", true, 4);
    fs::create_directories(root_ / "class" / "ttyGone");
    fs::create_symlink(root_ / "devices" / "missing", root_ / "class" / "ttyGone" / "device");
  }
  void TearDown() override { fs::remove_all(root_); }

  void Entry(const std::string& name, bool withDevice, int uartType = -1) {
    const auto entry = root_ / "class" / name;
    fs::create_directories(entry);
    if (withDevice) fs::create_directory_symlink(root_ / "devices" / "usb", entry / "device");
    if (uartType >= 0) std::ofstream(entry / "type") << uartType << "\n";
  }
  fs::path Class() const { return root_ / "class"; }

  fs::path root_;
};

TEST_F(TtyClassTest, ListsEntriesWithHardwareBehindThemAsDevicePathsInNameOrder) {
  EXPECT_EQ(ListSerialPorts(std::nullopt, Class()),
            (Ports{"/dev/ttyACM0", "/dev/ttyS/x", "/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyUSB1"}));
}

TEST_F(TtyClassTest, ConfiguredListReplacesTheSystemOnes) {
  struct Case {
    const char* configured;
    Ports expected;
  };
  const Case cases[] = {
      {"/dev/pts/7", {"/dev/pts/7"}},
      {"/dev/pts/9:/dev/pts/3", {"/dev/pts/9", "/dev/pts/3"}},
      {"", {}},
      {"/dev/pts/1::/dev/pts/2:", {"/dev/pts/1", "/dev/pts/2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    EXPECT_EQ(ListSerialPorts(c.configured, Class()), c.expected);
  }
}

TEST(SerialPorts, MissingClassFolderMeansNoPorts) {
  EXPECT_TRUE(ListSerialPorts(std::nullopt, "/nonexistent/class/tty").empty());
}

TEST(SerialPorts, EnvironmentVariableIsReadEachTime) {
  ::setenv("KT450_SERIAL_PORTS", "/dev/pts/4:/dev/pts/5", 1);
  EXPECT_EQ(GetPortNames(), (Ports{"/dev/pts/4", "/dev/pts/5"}));
  ::setenv("KT450_SERIAL_PORTS", "", 1);
  EXPECT_TRUE(GetPortNames().empty());
  ::unsetenv("KT450_SERIAL_PORTS");
}

}  // namespace
}  // namespace kt450
