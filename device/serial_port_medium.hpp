#pragma once
// The byte transport to the interlock over one serial port: 115200 baud, no
// parity, 8 data bits, one stop bit, no flow control. Every time limit is the
// medium's own, per exchange; when it passes, or the caller's token is
// cancelled, the port's output and input buffers are discarded and the
// exchange's pending read or write is cancelled.
//
// Exchanges run one at a time (the session or factory lock sees to it); the
// exception is a write started without being awaited while ReadUntilCancelled
// runs, which uses no read buffer. DisposeAsync may overlap an exchange: the
// exchange then fails. Each operation keeps the medium alive until it ends, so
// a write nobody awaits may outlive its caller's reference.

#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/serial_port.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "model/communication_medium.hpp"
#include "model/errors.hpp"

namespace kt450 {

class SerialPortMedium final : public ICommunicationMedium,
                               public std::enable_shared_from_this<SerialPortMedium> {
 public:
  static constexpr std::size_t ReadBufferSize = 1024;

  // Opens `portName`. A token cancelled before the open ends it with
  // TaskCanceledException and nothing is opened; a port that cannot be opened
  // or configured fails with IOException.
  static Awaitable<std::shared_ptr<SerialPortMedium>> CreateAsync(std::string portName,
                                                                  CancellationToken token);
  // The failure of an open of `portName` that the system refused with `error`.
  static IOException OpenFailure(const std::string& portName,
                                 const boost::system::error_code& error);

  std::string PortName() const override;
  // Completes once the bytes written so far have left the port.
  Awaitable<void> FlushAsync(CancellationToken token) override;

  // DTR and RTS off, 200 ms, discard both buffers and close, 2000 ms; also on a
  // port that is already closed.
  Awaitable<void> DisposeAsync() override;
  Awaitable<Bytes> ReadUntilCancelled(std::chrono::milliseconds maximumDuration,
                                      ChunkCallback onChunk, CancellationToken token) override;
  Awaitable<Bytes> ReadUntilCRCAsync(std::int32_t minimumLength, std::chrono::milliseconds timeout,
                                     CancellationToken token) override;
  Awaitable<Bytes> ReadUntilQuietAsync(std::chrono::milliseconds quietTime,
                                       bool ignoreRepeatedChunks, CancellationToken token) override;
  Awaitable<void> WriteAsync(Bytes bytes, std::chrono::milliseconds timeout,
                             CancellationToken token) override;

  class OpenedKey {
    friend class SerialPortMedium;
    OpenedKey() = default;
  };
  // Only CreateAsync makes one: a medium exists only with an opened port.
  SerialPortMedium(OpenedKey, boost::asio::serial_port port, std::string portName);

 private:
  void ThrowIfClosed() const;
  // The discard registered on every exchange's time limit.
  std::function<void()> DiscardOnCancel();
  void DiscardBuffers();
  Awaitable<void> DrainAsync(const CancellationToken& token);
  struct Limit;
  Awaitable<std::size_t> ReadChunkAsync(Limit& limit);
  [[noreturn]] void ThrowStreamError(const boost::system::error_code& error,
                                     const CancellationToken& token) const;

  std::string portName_;
  boost::asio::serial_port port_;
  std::array<std::uint8_t, ReadBufferSize> readBuffer_{};
};

}  // namespace kt450
