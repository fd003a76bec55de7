#include "device/serial_port_medium.hpp"

#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <map>

#include "device/as_tuple.hpp"
#include "device/time_limit.hpp"
#include "model/checksum.hpp"
#include "model/errors.hpp"
#include "model/frames.hpp"

namespace kt450 {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// How long `bytes` take to leave at the line rate, at least a millisecond.
std::chrono::milliseconds TimeToSend(int bytes) {
  const auto milliseconds =
      (static_cast<long long>(bytes) * Frames::LineBitsPerByte * 1000 + Frames::BitsPerSecond - 1) /
      Frames::BitsPerSecond;
  return std::chrono::milliseconds(std::max(1LL, milliseconds));
}

void ClearModemLine(int fd, int line) {
  // A line without modem control (a pseudo-terminal) refuses; nothing to clear.
  ::ioctl(fd, TIOCMBIC, &line);
}

}  // namespace

// The time limit of one exchange (or of one pass of it), with the discard
// registered on it and the cancellation of the operation pending under it.
struct SerialPortMedium::Limit {
  Limit(SerialPortMedium& medium, const CancellationToken& token, std::chrono::milliseconds time)
      : source(medium.port_.get_executor(), token, time),
        cancellation(medium.port_.get_executor(), source.Token(), medium.DiscardOnCancel()) {}
  TimeLimitSource source;
  OperationCancellation cancellation;
};

SerialPortMedium::SerialPortMedium(OpenedKey, asio::serial_port port, std::string portName)
    : portName_(std::move(portName)), port_(std::move(port)) {}

Awaitable<std::shared_ptr<SerialPortMedium>> SerialPortMedium::CreateAsync(
    std::string portName, CancellationToken token) {
  if (token.IsCancellationRequested()) throw TaskCanceledException();
  asio::serial_port port(co_await asio::this_coro::executor);
  // Asio opens without blocking (O_NONBLOCK) and in raw mode; the line
  // settings follow at once. Flow control is set explicitly, as the line would
  // otherwise keep whatever hardware handshake it was left with.
  boost::system::error_code error;
  // The system takes the name up to its first NUL: a name that holds one
  // names no device, not the one its first part names.
  if (portName.find('\0') != std::string::npos)
    throw OpenFailure(portName, make_error_code(boost::system::errc::no_such_file_or_directory));
  port.open(portName, error);
  if (!error) port.set_option(asio::serial_port::baud_rate(Frames::BitsPerSecond), error);
  if (!error) port.set_option(asio::serial_port::parity(asio::serial_port::parity::none), error);
  if (!error) port.set_option(asio::serial_port::character_size(8), error);
  if (!error) {
    port.set_option(asio::serial_port::stop_bits(asio::serial_port::stop_bits::one), error);
  }
  if (!error) {
    port.set_option(asio::serial_port::flow_control(asio::serial_port::flow_control::none), error);
  }
  if (error) throw OpenFailure(portName, error);
  co_return std::make_shared<SerialPortMedium>(OpenedKey{}, std::move(port), std::move(portName));
}

IOException SerialPortMedium::OpenFailure(const std::string& portName,
                                          const boost::system::error_code& error) {
  return IOException("Unable to open serial port '" + portName + "': " + error.message());
}

std::string SerialPortMedium::PortName() const { return portName_; }

void SerialPortMedium::ThrowIfClosed() const {
  if (!port_.is_open()) throw InterlockReadException("Port is closed");
}

std::function<void()> SerialPortMedium::DiscardOnCancel() {
  return [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->DiscardBuffers();
  };
}

void SerialPortMedium::DiscardBuffers() {
  // A disposal may have closed the port under the exchange: nothing to discard.
  if (!port_.is_open()) return;
  ::tcflush(port_.native_handle(), TCOFLUSH);
  ::tcflush(port_.native_handle(), TCIFLUSH);
}

[[noreturn]] void SerialPortMedium::ThrowStreamError(const boost::system::error_code& error,
                                                     const CancellationToken& token) const {
  if (token.IsCancellationRequested()) throw TaskCanceledException();
  // A disposal that overlaps the exchange closes the port, which aborts it.
  if (!port_.is_open()) throw InterlockReadException("Port is closed");
  // End of file included: a port that hung up is a failure, never an empty read.
  throw IOException("Serial port '" + portName_ + "' failed: " + error.message());
}

Awaitable<std::size_t> SerialPortMedium::ReadChunkAsync(Limit& limit) {
  // A cancellation that came between two reads found nothing to cancel.
  if (limit.source.IsCancellationRequested()) throw TaskCanceledException();
  ThrowIfClosed();
  auto [error, count] = co_await port_.async_read_some(
      asio::buffer(readBuffer_), asio::bind_cancellation_slot(limit.cancellation.Slot(), AsTuple));
  if (error) ThrowStreamError(error, limit.source.Token());
  co_return count;
}

Awaitable<void> SerialPortMedium::DrainAsync(const CancellationToken& token) {
  for (;;) {
    if (token.IsCancellationRequested()) throw TaskCanceledException();
    ThrowIfClosed();
    const int fd = port_.native_handle();
    int pending = 0;
    // A line that cannot tell what it still holds has nothing to wait for.
    if (::ioctl(fd, TIOCOUTQ, &pending) != 0) co_return;
    if (pending <= 0) {
      unsigned int status = 0;
      if (::ioctl(fd, TIOCSERGETLSR, &status) != 0 || (status & TIOCSER_TEMT) != 0) co_return;
      pending = 1;  // the UART itself still holds the last bytes
    }
    co_await DelayAsync(TimeToSend(pending), token);
  }
}

Awaitable<void> SerialPortMedium::FlushAsync(CancellationToken token) {
  auto self = shared_from_this();
  ThrowIfClosed();
  co_await DrainAsync(token);
}

Awaitable<void> SerialPortMedium::WriteAsync(Bytes bytes, std::chrono::milliseconds timeout,
                                             CancellationToken token) {
  auto self = shared_from_this();
  ThrowIfClosed();
  Limit limit(*this, token, timeout);
  if (limit.source.IsCancellationRequested()) throw TaskCanceledException();
  auto [error, written] = co_await asio::async_write(
      port_, asio::buffer(bytes), asio::bind_cancellation_slot(limit.cancellation.Slot(), AsTuple));
  if (error) ThrowStreamError(error, limit.source.Token());
  co_await DrainAsync(limit.source.Token());
}

Awaitable<Bytes> SerialPortMedium::ReadUntilCRCAsync(std::int32_t minimumLength,
                                                     std::chrono::milliseconds timeout,
                                                     CancellationToken token) {
  auto self = shared_from_this();
  ThrowIfClosed();
  Limit limit(*this, token, timeout);
  Bytes collected;
  // The test covers everything collected, so bytes before or behind a reply
  // keep it from being recognised; the read then runs to its limit.
  while (static_cast<std::int64_t>(collected.size()) < minimumLength ||
         !ChecksumHelper::IsModbusChecksumComplete(collected)) {
    const auto count = co_await ReadChunkAsync(limit);
    collected.insert(collected.end(), readBuffer_.begin(), readBuffer_.begin() + count);
  }
  co_return collected;
}

Awaitable<Bytes> SerialPortMedium::ReadUntilQuietAsync(std::chrono::milliseconds quietTime,
                                                       bool ignoreRepeatedChunks,
                                                       CancellationToken token) {
  auto self = shared_from_this();
  ThrowIfClosed();
  Limit quiet(*this, token, quietTime);
  Bytes accepted;
  // How often each chunk has been seen; only the repeat test needs it.
  std::map<Bytes, int> seen;
  while (!quiet.source.IsCancellationRequested()) {
    try {
      const auto count = co_await ReadChunkAsync(quiet);
      const Bytes chunk(readBuffer_.begin(), readBuffer_.begin() + count);
      if (ignoreRepeatedChunks && ++seen[chunk] >= 3) {
        // A line that repeats itself does not count as busy.
        co_await DelayAsync(50ms, quiet.source.Token());
        continue;
      }
      quiet.source.TryReset(quietTime);
      accepted.insert(accepted.end(), chunk.begin(), chunk.end());
    } catch (const OperationCanceledException&) {
      if (!quiet.source.IsCancellationRequested()) throw;
    }
  }
  co_return accepted;
}

Awaitable<Bytes> SerialPortMedium::ReadUntilCancelled(std::chrono::milliseconds maximumDuration,
                                                      ChunkCallback onChunk,
                                                      CancellationToken token) {
  auto self = shared_from_this();
  ThrowIfClosed();
  Limit outer(*this, token, maximumDuration);
  Bytes received;
  while (!outer.source.IsCancellationRequested()) {
    Limit pass(*this, outer.source.Token(), 1s);
    std::size_t count = 0;
    try {
      co_await DrainAsync(pass.source.Token());
      count = co_await ReadChunkAsync(pass);
    } catch (const OperationCanceledException&) {
      // A silent second, or the end of the whole read: an empty chunk.
      if (!pass.source.IsCancellationRequested()) throw;
    }
    const ByteSpan chunk(readBuffer_.data(), count);
    const bool stop = onChunk(chunk);
    received.insert(received.end(), chunk.begin(), chunk.end());
    if (stop) break;
  }
  co_return received;
}

Awaitable<void> SerialPortMedium::DisposeAsync() {
  auto self = shared_from_this();
  if (port_.is_open()) {
    ClearModemLine(port_.native_handle(), TIOCM_DTR);
    ClearModemLine(port_.native_handle(), TIOCM_RTS);
  }
  co_await DelayAsync(200ms, CancellationToken::None());
  if (port_.is_open()) {
    ::tcflush(port_.native_handle(), TCIFLUSH);
    ::tcflush(port_.native_handle(), TCOFLUSH);
    boost::system::error_code ignored;
    // Aborts whatever exchange still waits on the port.
    port_.close(ignored);
  }
  co_await DelayAsync(2000ms, CancellationToken::None());
}

}  // namespace kt450
