#pragma once
// The byte transport to the interlock. The medium owns the exchange rules
// (checksum framing, quiet line, chunked reads); it knows nothing of frame
// contents beyond the checksum test.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "model/awaitable.hpp"
#include "model/bytes.hpp"
#include "model/cancellation.hpp"

namespace kt450 {

class ICommunicationMedium {
 public:
  // Takes the bytes of one read (empty when a read wait passed without data)
  // and returns true to stop reading.
  using ChunkCallback = std::function<bool(ByteSpan chunk)>;

  virtual ~ICommunicationMedium() = default;

  // Name of the serial port beneath the medium.
  virtual std::string PortName() const = 0;
  // Flushes the port's byte stream.
  virtual Awaitable<void> FlushAsync(CancellationToken token) = 0;

  virtual Awaitable<void> DisposeAsync() = 0;
  // All bytes received until the callback says stop, the duration passes or
  // the token is cancelled.
  virtual Awaitable<Bytes> ReadUntilCancelled(std::chrono::milliseconds maximumDuration,
                                              ChunkCallback onChunk, CancellationToken token) = 0;
  // The collected bytes once at least `minimumLength` have arrived and they
  // end in a valid checksum.
  virtual Awaitable<Bytes> ReadUntilCRCAsync(std::int32_t minimumLength,
                                             std::chrono::milliseconds timeout,
                                             CancellationToken token) = 0;
  // The bytes accepted until the line stayed quiet for `quietTime`.
  virtual Awaitable<Bytes> ReadUntilQuietAsync(std::chrono::milliseconds quietTime,
                                               bool ignoreRepeatedChunks,
                                               CancellationToken token) = 0;
  // Completes once all bytes are written and flushed. Takes the bytes by value
  // so that a write nobody awaits still owns what it sends.
  virtual Awaitable<void> WriteAsync(Bytes bytes, std::chrono::milliseconds timeout,
                                     CancellationToken token) = 0;
};

}  // namespace kt450
