#pragma once
// The client end of the simulator's port, opened with plain POSIX calls as a
// serial port would be. Every read is bounded by a deadline.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kt450::sim::fixture {

using Bytes = std::vector<std::uint8_t>;
using Milliseconds = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// "02 46 00 60 E2" as bytes; written out here rather than taken from the
// simulator so that the expected bytes do not depend on its code.
inline Bytes Hex(std::string_view text) {
  Bytes bytes;
  int high = -1;
  for (char c : text) {
    int value = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                       : -1;
    if (value < 0) continue;
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high << 4 | value));
      high = -1;
    }
  }
  return bytes;
}

inline Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class LineClient {
 public:
  explicit LineClient(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
    termios line{};
    tcgetattr(fd_, &line);
    cfmakeraw(&line);
    tcsetattr(fd_, TCSANOW, &line);
  }
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;
  ~LineClient() { Close(); }

  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  void Send(const Bytes& bytes) {
    std::size_t done = 0;
    SteadyClock::time_point deadline = SteadyClock::now() + Milliseconds(2000);
    while (done < bytes.size()) {
      ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EAGAIN && SteadyClock::now() < deadline) {
        pollfd pfd{fd_, POLLOUT, 0};
        poll(&pfd, 1, 50);
      } else {
        throw std::runtime_error("write to the simulator's port failed");
      }
    }
  }

  // Reads until `count` bytes have arrived or the time is up.
  Bytes Read(std::size_t count, Milliseconds timeout) {
    Bytes bytes;
    SteadyClock::time_point deadline = SteadyClock::now() + timeout;
    while (bytes.size() < count) {
      Bytes chunk = NextChunk(deadline, count - bytes.size());
      if (chunk.empty()) break;
      bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    }
    return bytes;
  }

  // Sends a request and reads a reply of the expected size.
  Bytes Exchange(const Bytes& request, std::size_t replySize,
                 Milliseconds timeout = Milliseconds(2000)) {
    Send(request);
    return Read(replySize, timeout);
  }

  // Every chunk that arrives within `window`, as the reads returned them.
  std::vector<Bytes> Chunks(Milliseconds window) {
    std::vector<Bytes> chunks;
    SteadyClock::time_point deadline = SteadyClock::now() + window;
    for (Bytes chunk; !(chunk = NextChunk(deadline, 4096)).empty();) chunks.push_back(chunk);
    return chunks;
  }

  // Whatever arrives within `window`: the check that nothing is answered.
  Bytes Collect(Milliseconds window) {
    Bytes bytes;
    for (const Bytes& chunk : Chunks(window)) bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    return bytes;
  }

  // True once the line has been hung up (poll reports it or a read fails).
  bool WaitForHangUp(Milliseconds timeout) {
    SteadyClock::time_point deadline = SteadyClock::now() + timeout;
    while (SteadyClock::now() < deadline) {
      pollfd pfd{fd_, POLLIN, 0};
      poll(&pfd, 1, RemainingMs(deadline));
      if (pfd.revents & (POLLHUP | POLLERR)) return true;
      if (pfd.revents & POLLIN) {
        std::uint8_t buffer[256];
        ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno == EIO)) return true;
      }
    }
    return false;
  }

 private:
  static int RemainingMs(SteadyClock::time_point deadline) {
    auto left = std::chrono::ceil<Milliseconds>(deadline - SteadyClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  }

  Bytes NextChunk(SteadyClock::time_point deadline, std::size_t most) {
    for (;;) {
      pollfd pfd{fd_, POLLIN, 0};
      int remaining = RemainingMs(deadline);
      if (poll(&pfd, 1, remaining) <= 0 || !(pfd.revents & POLLIN)) return {};
      Bytes chunk(most);
      ssize_t n = read(fd_, chunk.data(), chunk.size());
      if (n > 0) {
        chunk.resize(static_cast<std::size_t>(n));
        return chunk;
      }
      if (n == 0 || errno != EAGAIN || remaining == 0) return {};
    }
  }

  int fd_ = -1;
};

}  // namespace kt450::sim::fixture
