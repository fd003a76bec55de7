#pragma once
// Every limit the host puts on a client connection, times and sizes: those
// of an HTTP connection, as the platform's web server sets them by default,
// and those of a hub connection. Tests shorten them through the options.

#include <chrono>
#include <cstddef>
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

// How long an HTTP client connection may take over each part of an exchange,
// and how much it may send.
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
  // The request head, and the trailers of a chunked body with it.
  std::size_t MaxRequestHeadersTotalSize = 32 * 1024;
  std::uint64_t MaxRequestBodySize = 30'000'000;
  // A hub request needs no body (negotiate takes its arguments in the query).
  std::uint64_t MaxHubRequestBodySize = 4 * 1024;
  // Bytes the connection reads ahead while a request waits: enough to notice
  // a client that goes away, little enough for a full queue of waiting
  // requests. No single read takes more either.
  std::size_t ReadAheadLimit = 4 * 1024;
};

// How long a hub connection may stay silent or take to close, and how much
// it may send and have waiting.
struct HubConnectionLimits {
  // A ping is sent after this long without sending anything.
  std::chrono::milliseconds KeepAliveInterval{15'000};
  // A client from which nothing arrives for this long is closed; this also
  // bounds the time from the WebSocket upgrade to the handshake.
  std::chrono::milliseconds ClientTimeout{30'000};
  // A negotiated connection id that no WebSocket claims is dropped after this.
  std::chrono::milliseconds NegotiationTimeout{15'000};
  // Negotiated ids waiting for their WebSocket; one more drops the oldest, so
  // that a flood of negotiate requests holds a bounded amount of memory.
  std::size_t MaxPendingNegotiations = 1024;
  // Time allowed for refusing an upgrade and for the closing handshake; past
  // it the socket is closed without further ado.
  std::chrono::milliseconds CloseTimeout{5'000};
  // Largest hub message a client may send, in bytes.
  std::size_t MaxMessageSize = 32 * 1024;
  // Messages waiting to be written to one connection, the one being written
  // included; one more closes the connection.
  std::size_t MaxQueuedMessages = 1024;
  // The same in bytes: a reply can echo most of a message the client sent,
  // so a client that sends but never reads would otherwise hold up to
  // MaxQueuedMessages times MaxMessageSize.
  std::size_t MaxQueuedBytes = 1024 * 1024;
};

}  // namespace kt450::service
