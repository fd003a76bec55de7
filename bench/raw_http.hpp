#pragma once
// The benchmarks' plain HTTP/1.1 client over a loopback socket: no library
// between the timing and the system calls.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace kt450::bench {

inline int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

inline bool SendAll(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Sends one request and reads one answer (head and Content-Length body);
// returns the status, 0 when the connection failed.
inline int RoundTrip(int fd, const std::string& request, std::string& buffer) {
  if (!SendAll(fd, request)) return 0;
  buffer.clear();
  std::size_t need = std::string::npos;
  char chunk[16384];
  while (true) {
    if (need == std::string::npos) {
      auto end = buffer.find("\r\n\r\n");
      if (end != std::string::npos) {
        auto at = buffer.find("Content-Length: ");
        std::size_t length = at == std::string::npos ? 0 : std::stoul(buffer.substr(at + 16));
        need = end + 4 + length;
      }
    }
    if (need != std::string::npos && buffer.size() >= need) return std::atoi(buffer.c_str() + 9);
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return 0;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace kt450::bench
