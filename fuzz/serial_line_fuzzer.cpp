// Plays the input as the interlock's side of the serial line through the
// session's procedures, on virtual time (a silence of hours passes at once).
//
// Input: byte 0 picks the procedure; bytes 1 and 2 the session (firmware 4.4
// to 4.18; unit in bit 0, model in bit 1) for every procedure but the connect
// and the recovery, which read them from the line; byte 3 what the procedure
// takes (the reads and their order, an altitude, an upload's length); the
// rest is the line:
//   0x01..0xEF n   a piece of the next n bytes, as one read of the port gets it
//   0xF0 x         a silence of x * 10 ms before the next piece
//   0xF1 x         a silence of x seconds
//   0xF2           the line hangs up: the read waiting then fails
//   0xF3           the next write fails
//   0xF4 hi lo     a piece of the next (hi << 8 | lo) bytes, at most a read buffer
//   0x00, 0xF5..   nothing
// After the input, the line is silent for good. Each read takes the pieces
// by the rules of the serial medium: a checksum read until the bytes it has
// collected hold a checksum at their end, a quiet read until a silence of its
// quiet time (a piece seen three times does not count as activity), a
// chunked read a piece or an empty chunk per silent second; the silences
// pass only while a read waits; a write lasts while its bytes leave at the
// line rate.
//
// A procedure may end or fail with one of the service's own errors; any
// other error, a hang, a crash or a leak is a finding. Every line it logs
// must render as one line.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "device/kt450_scope.hpp"
#include "device/serial_port_medium.hpp"
#include "fuzz/rendering_logger.hpp"
#include "model/checksum.hpp"
#include "model/errors.hpp"
#include "model/frames.hpp"
#include "tests/device/fake_medium.hpp"

namespace {

using namespace kt450;
using Ms = std::chrono::milliseconds;

void Require(bool condition) {
  if (!condition) std::abort();
}

struct Piece {
  enum class Kind { Bytes, HangUp, WriteFailure };
  Kind kind = Kind::Bytes;
  Bytes bytes;
  Ms after{0};  // the silence before it
};

std::deque<Piece> ReadLine(const std::uint8_t* data, std::size_t size) {
  std::deque<Piece> line;
  Ms silence{0};
  const auto add = [&](Piece piece) {
    piece.after = silence;
    silence = Ms(0);
    line.push_back(std::move(piece));
  };
  const auto bytes = [&](std::size_t at, std::size_t count) {
    count = std::min({count, size - at, SerialPortMedium::ReadBufferSize});
    add({Piece::Kind::Bytes, Bytes(data + at, data + at + count)});
    return count;
  };
  for (std::size_t i = 0; i < size;) {
    const std::uint8_t tag = data[i++];
    if (tag >= 0x01 && tag <= 0xEF) {
      i += bytes(i, tag);
    } else if (tag == 0xF0 && i < size) {
      silence += Ms(10 * data[i++]);
    } else if (tag == 0xF1 && i < size) {
      silence += Ms(1000 * data[i++]);
    } else if (tag == 0xF2) {
      add({Piece::Kind::HangUp, {}});
    } else if (tag == 0xF3) {
      add({Piece::Kind::WriteFailure, {}});
    } else if (tag == 0xF4 && i + 1 < size) {
      const std::size_t count = data[i] << 8 | data[i + 1];
      i += 2;
      i += bytes(i, count);
    }
  }
  return line;
}

// The interlock's side of the line, behind the medium interface.
class PlayedMedium final : public ICommunicationMedium {
 public:
  PlayedMedium(std::deque<Piece> line, fake::VirtualClock& clock)
      : line_(std::move(line)), clock_(clock) {}

  std::string PortName() const override { return "/dev/ttyFUZZ0"; }

  Awaitable<void> FlushAsync(CancellationToken token) override { co_await Turn(token); }

  Awaitable<void> DisposeAsync() override {
    co_await Yield();
    disposed_ = true;
  }

  // A write lasts while its bytes pass at the line rate, 10 bits a byte, as
  // written bytes still leave the port when the write is cancelled.
  Awaitable<void> WriteAsync(Bytes bytes, Ms, CancellationToken token) override {
    const Ms begun = clock_.Elapsed();
    co_await Turn(token);
    Require(!bytes.empty());
    co_await clock_.WaitUntil(
        begun + Ms(static_cast<std::int64_t>(bytes.size()) * 10 * 1000 / Frames::BitsPerSecond));
    ThrowIfClosed();
    if (!line_.empty() && line_.front().kind == Piece::Kind::WriteFailure) {
      line_.pop_front();
      throw IOException("Serial port '/dev/ttyFUZZ0' failed: Input/output error");
    }
  }

  Awaitable<Bytes> ReadUntilCRCAsync(std::int32_t minimumLength, Ms timeout,
                                     CancellationToken token) override {
    co_await Turn(token);
    const Ms deadline = clock_.Elapsed() + timeout;
    Bytes collected;
    while (static_cast<std::int64_t>(collected.size()) < minimumLength ||
           !ChecksumHelper::IsModbusChecksumComplete(collected)) {
      auto chunk = Next(deadline, token);
      if (!chunk) throw TaskCanceledException();
      collected.insert(collected.end(), chunk->begin(), chunk->end());
    }
    co_return collected;
  }

  Awaitable<Bytes> ReadUntilQuietAsync(Ms quietTime, bool ignoreRepeatedChunks,
                                       CancellationToken token) override {
    co_await Turn(token);
    Ms deadline = clock_.Elapsed() + quietTime;
    Bytes accepted;
    std::map<Bytes, int> seen;
    // The caller's cancellation ends the read as its quiet time would.
    while (auto chunk = Next(deadline, token)) {
      if (ignoreRepeatedChunks && ++seen[*chunk] >= 3) {
        Pass(std::min(Ms(50), deadline - clock_.Elapsed()), token);
        continue;
      }
      deadline = clock_.Elapsed() + quietTime;
      accepted.insert(accepted.end(), chunk->begin(), chunk->end());
    }
    co_return accepted;
  }

  Awaitable<Bytes> ReadUntilCancelled(Ms maximumDuration, ChunkCallback onChunk,
                                      CancellationToken token) override {
    co_await Turn(token);
    const Ms end = clock_.Elapsed() + maximumDuration;
    Bytes received;
    while (clock_.Elapsed() < end && !token.IsCancellationRequested()) {
      // A silent second, or the end of the whole read, hands an empty chunk.
      const Bytes chunk = Next(std::min(end, clock_.Elapsed() + Ms(1000)), token).value_or(Bytes{});
      const bool stop = onChunk(chunk);
      received.insert(received.end(), chunk.begin(), chunk.end());
      if (stop) break;
      // Other work (a write nobody awaits) gets its turn between chunks.
      co_await Yield();
      ThrowIfClosed();
    }
    co_return received;
  }

 private:
  static Awaitable<void> Yield() {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                               boost::asio::use_awaitable);
  }

  // Every exchange lets other coroutines run first, as a real port does.
  Awaitable<void> Turn(const CancellationToken& token) {
    co_await Yield();
    ThrowIfClosed();
    if (token.IsCancellationRequested()) throw TaskCanceledException();
  }

  void ThrowIfClosed() const {
    if (disposed_) throw InterlockReadException("Port is closed");
  }

  // Lets `duration` of virtual time pass; false when `token` was cancelled
  // on the way.
  bool Pass(Ms duration, const CancellationToken& token) {
    return duration <= Ms(0) || clock_.Advance(duration, token);
  }

  // The next piece that arrives before `deadline`, or nothing, with the time
  // moved on to the deadline or to the cancellation of `token`.
  std::optional<Bytes> Next(Ms deadline, const CancellationToken& token) {
    const Ms left = deadline - clock_.Elapsed();
    if (token.IsCancellationRequested() || left <= Ms(0)) return std::nullopt;
    if (line_.empty() || line_.front().after >= left ||
        line_.front().kind == Piece::Kind::WriteFailure) {
      if (!line_.empty() && line_.front().kind != Piece::Kind::WriteFailure) {
        line_.front().after -= left;
      }
      Pass(left, token);
      return std::nullopt;
    }
    const Ms start = clock_.Elapsed();
    if (!Pass(line_.front().after, token)) {
      line_.front().after -= clock_.Elapsed() - start;
      return std::nullopt;
    }
    Piece piece = std::move(line_.front());
    line_.pop_front();
    if (piece.kind == Piece::Kind::HangUp) {
      throw IOException("Serial port '/dev/ttyFUZZ0' failed: End of file");
    }
    return std::move(piece.bytes);
  }

  std::deque<Piece> line_;
  fake::VirtualClock& clock_;
  bool disposed_ = false;
};

// The image or pack an upload sends: its length from the input, its bytes a
// fixed pattern (a language pack starts with its version).
Bytes Upload(std::uint8_t length) {
  Bytes bytes(2 + length * 4u);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return bytes;
}

struct Session {
  std::shared_ptr<PlayedMedium> medium;
  std::shared_ptr<KT450Scope> scope;
};

Awaitable<void> Procedure(std::uint8_t which, const std::uint8_t* header, Session session,
                          std::shared_ptr<IClock> clock, std::shared_ptr<ILogger> logger) {
  const auto none = CancellationToken::None();
  const StepProgress steps = [](std::string_view) {};
  const PercentageProgress percent = [](std::string_view, std::optional<std::int32_t>) {};
  auto& scope = *session.scope;
  switch (which) {
    case 0: {
      const PortProgress found = [](std::string_view, std::optional<std::string_view>) {};
      auto opened = co_await KT450Scope::CreateAsync(session.medium, logger, found, none, clock);
      co_await opened->LoadConfigurationAsync(steps, none);
      co_await opened->DisposeAsync();
      break;
    }
    case 1: {
      // Two reads a client asks for, one in each half of the byte.
      for (const int read : {header[2] & 0x0F, header[2] >> 4}) {
        switch (read % 7) {
          case 0: co_await scope.LoadConfigurationAsync(steps, none); break;
          case 1: co_await scope.LoadConditionsAsync(steps, none); break;
          case 2: co_await scope.LoadAlternativesAsync(steps, none); break;
          case 3: co_await scope.LoadLastServiceAsync(steps, none); break;
          case 4: co_await scope.LoadGyroscopeAsync(steps, none); break;
          case 5: co_await scope.LoadLanguagePackVersionAsync(steps, none); break;
          case 6: co_await scope.LoadDiagnosticsAsync({}, steps, none); break;
        }
      }
      break;
    }
    case 2: {
      CalibrateCommand command;
      command.Altitude = header[2] * 10;
      co_await scope.CalibrateAsync(
          command, [](const CalibrationStatus&, int) {}, [](const CalibrationResult&) {}, none);
      break;
    }
    case 3: {
      const Log log = co_await scope.LoadLogHistoryAsync(percent, none);
      if (header[2] & 1) co_await scope.DeleteLogHistoryAsync(percent, none);
      (void)log;
      break;
    }
    case 4: co_await scope.UpdateFirmwareAsync(Upload(header[2]), percent, none); break;
    case 5: co_await scope.UpdateLanguagePackAsync(Upload(header[2]), percent, none); break;
    case 6: {
      auto recovered = co_await KT450Scope::RecoverInterlock(Upload(header[2]), session.medium,
                                                             percent, logger, none, clock);
      co_await recovered->DisposeAsync();
      break;
    }
    case 7: {
      co_await scope.SetTimeAsync(
          DateTime::Create(2024, 3, 5, 12, 0, 0), [](std::string_view, std::optional<DateTime>) {},
          none);
      co_await scope.RebootAsync(none);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "UTC0", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t HeaderLength = 4;
  if (size < HeaderLength) return 0;
  std::vector<fake::Call> transcript;
  auto clock = std::make_shared<fake::VirtualClock>(transcript);
  auto logger = std::make_shared<fuzzing::RenderingLogger>();
  Session session;
  session.medium =
      std::make_shared<PlayedMedium>(ReadLine(data + HeaderLength, size - HeaderLength), *clock);
  FirmwareVersion firmware;
  firmware.VersionMajor = 4;
  firmware.VersionMinor = static_cast<std::uint8_t>(4 + data[1] % 15);
  Details details;
  details.Variant = static_cast<KT450Variant>(1 + (data[2] & 1));
  const auto model = (data[2] & 2) != 0 ? kt450::Model::OLED : kt450::Model::FND;
  session.scope =
      std::make_shared<KT450Scope>(session.medium, model, firmware, details, logger, clock);

  boost::asio::io_context io;
  std::exception_ptr failure;
  bool done = false;
  boost::asio::co_spawn(io, Procedure(data[0] % 8, data + 1, session, clock, logger),
                        [&](std::exception_ptr error) {
                          failure = error;
                          done = true;
                        });
  io.run();
  Require(done);
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const Exception&) {
      // One of the service's own errors: what the routes answer.
    }
  }
  // Keeps the transcript from growing without bound over a long silence.
  transcript.clear();
  return 0;
}
