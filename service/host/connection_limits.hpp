#pragma once
// The time a client connection may take over each part of an exchange, as
// the platform's web server allows by default.

#include <chrono>
#include <cstdint>

namespace kt450::service {

// A least rate that the client must keep once its grace period is over.
struct MinDataRate {
  double BytesPerSecond = 240;
  std::chrono::milliseconds GracePeriod{std::chrono::seconds(5)};

  // When an exchange that began at `start` fails, having moved `bytes` so far.
  std::chrono::steady_clock::time_point Deadline(std::chrono::steady_clock::time_point start,
                                                 std::uint64_t bytes) const;
};

// How long a client connection may take over each part of an exchange.
struct ConnectionLimits {
  // From the first byte of a request head (or from the previous answer, when
  // it was already buffered) until the head is complete.
  std::chrono::milliseconds RequestHeadersTimeout{std::chrono::seconds(30)};
  // With no byte of a next request.
  std::chrono::milliseconds KeepAliveTimeout{std::chrono::seconds(130)};
  MinDataRate MinRequestBodyDataRate;
  MinDataRate MinResponseDataRate;
  // After an answer that left some of the request body unread: the time to
  // read and discard the rest, and so keep the connection.
  std::chrono::milliseconds RequestBodyDrainTimeout{std::chrono::seconds(5)};
  // After an answer that ends the connection: how long, and how many bytes,
  // of what the client still sends are read and discarded before the socket
  // closes. Closing on unread bytes resets the connection, and the reset
  // takes the answer with it before the client has read it.
  std::chrono::milliseconds CloseLingerTimeout{std::chrono::seconds(5)};
  std::uint64_t CloseLingerLimit = 64 * 1024 * 1024;
};

}  // namespace kt450::service
