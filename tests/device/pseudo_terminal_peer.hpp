#pragma once
// The far end of a pseudo-terminal pair, standing in for the interlock: the
// code under test opens PortPath() like any serial port, and the test sends and
// receives through the master side.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>

#include "model/bytes.hpp"

namespace kt450::testing {

class PseudoTerminalPeer {
 public:
  PseudoTerminalPeer() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    path_ = ::ptsname(master_);
    // Held open so that the master keeps working while the code under test
    // opens and closes the port, and raw at once so that nothing is echoed.
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios raw{};
    ::tcgetattr(slave_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave_, TCSANOW, &raw);
  }
  PseudoTerminalPeer(const PseudoTerminalPeer&) = delete;
  PseudoTerminalPeer& operator=(const PseudoTerminalPeer&) = delete;
  ~PseudoTerminalPeer() {
    HangUp();
    if (slave_ >= 0) ::close(slave_);
  }

  const std::string& PortPath() const { return path_; }
  // A descriptor of the port side, for looking at its line settings.
  int PortSide() const { return slave_; }

  void Send(ByteSpan bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const auto n = ::write(master_, bytes.data() + sent, bytes.size() - sent);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        pollfd writable{master_, POLLOUT, 0};
        ::poll(&writable, 1, 100);
      } else {
        throw std::runtime_error("send failed");
      }
    }
  }

  // What the port side has written: reads until `atLeast` bytes have come or
  // `bound` has passed, then takes whatever else is already there.
  Bytes Receive(std::size_t atLeast, std::chrono::milliseconds bound) {
    Bytes received;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      std::uint8_t buffer[4096];
      const auto n = ::read(master_, buffer, sizeof buffer);
      if (n > 0) {
        received.insert(received.end(), buffer, buffer + n);
        continue;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (received.size() >= atLeast || left.count() <= 0) return received;
      pollfd readable{master_, POLLIN, 0};
      ::poll(&readable, 1, static_cast<int>(left.count()));
    }
  }

  // The interlock goes away: the port side reads end of file from now on.
  void HangUp() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

}  // namespace kt450::testing
