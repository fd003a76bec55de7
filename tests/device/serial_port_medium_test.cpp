#include "device/serial_port_medium.hpp"

#include <gtest/gtest.h>
#include <termios.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device/time_limit.hpp"
#include "model/checksum.hpp"
#include "model/errors.hpp"
#include "tests/device/pseudo_terminal_peer.hpp"
#include "tests/device/run_async.hpp"

namespace kt450 {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using kt450::testing::Clock;
using kt450::testing::PseudoTerminalPeer;
using kt450::testing::Since;
using std::chrono::milliseconds;

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A frame of `length` bytes ending in its checksum.
Bytes Frame(std::size_t length, std::uint8_t id = 0x40) {
  Bytes body{0x02, id, static_cast<std::uint8_t>(length - 5)};
  while (body.size() < length - 2) body.push_back(static_cast<std::uint8_t>(body.size() * 7));
  return ChecksumHelper::AppendChecksum(body);
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// What the interlock sends: each chunk after its delay from the previous one.
using Script = std::vector<std::pair<milliseconds, Bytes>>;

Script Repeated(const Bytes& chunk, milliseconds first, milliseconds every, int times) {
  Script script{{first, chunk}};
  for (int i = 1; i < times; ++i) script.emplace_back(every, chunk);
  return script;
}

Awaitable<void> Play(PseudoTerminalPeer& peer, Script script, CancellationToken stop) {
  for (auto& [delay, chunk] : script) {
    co_await DelayAsync(delay, stop);
    peer.Send(chunk);
  }
}

Awaitable<void> After(milliseconds delay, std::function<void()> action, CancellationToken stop) {
  co_await DelayAsync(delay, stop);
  action();
}

class SerialPortMediumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    medium_ = Run(SerialPortMedium::CreateAsync(peer_.PortPath(), CancellationToken::None()));
  }
  void TearDown() override {
    // Scripts and writes nobody awaited finish before the port goes away.
    stopScripts_.Cancel();
    io_.restart();
    io_.run_for(3s);
    medium_.reset();
  }

  template <typename T>
  T Run(Awaitable<T> task, milliseconds bound = 10s) {
    return kt450::testing::RunFor(io_, std::move(task), bound);
  }
  void Start(Script script) {
    asio::co_spawn(io_, Play(peer_, std::move(script), stopScripts_.Token()), asio::detached);
  }
  void At(milliseconds delay, std::function<void()> action) {
    asio::co_spawn(io_, After(delay, std::move(action), stopScripts_.Token()), asio::detached);
  }
  // The message of the error `task` ends with, or nothing when it succeeds.
  template <typename Error, typename T>
  std::optional<std::string> FailureOf(Awaitable<T> task, milliseconds bound = 10s) {
    try {
      Run(std::move(task), bound);
    } catch (const Error& error) {
      return error.Message();
    }
    return std::nullopt;
  }

  PseudoTerminalPeer peer_;
  asio::io_context io_;
  CancellationTokenSource stopScripts_;
  std::shared_ptr<SerialPortMedium> medium_;
};

TEST_F(SerialPortMediumTest, OpensWithTheInterlockLineSettingsWhateverTheLineHadBefore) {
  // A line left with hardware handshake, parity and two stop bits.
  termios before{};
  ::tcgetattr(peer_.PortSide(), &before);
  before.c_cflag |= CRTSCTS | PARENB | CSTOPB;
  before.c_iflag |= IXON | IXOFF;
  ::cfsetspeed(&before, B9600);
  ::tcsetattr(peer_.PortSide(), TCSANOW, &before);

  auto medium = Run(SerialPortMedium::CreateAsync(peer_.PortPath(), CancellationToken::None()));
  termios line{};
  ASSERT_EQ(::tcgetattr(peer_.PortSide(), &line), 0);
  EXPECT_EQ(::cfgetospeed(&line), B115200);
  EXPECT_EQ(::cfgetispeed(&line), B115200);
  EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(line.c_iflag & (IXON | IXOFF), 0u);
  EXPECT_EQ(medium->PortName(), peer_.PortPath());
}

TEST_F(SerialPortMediumTest, OpenFailsWithTheSerialErrorOrTheCancellation) {
  EXPECT_EQ(FailureOf<IOException>(
                SerialPortMedium::CreateAsync("/dev/kt450-missing", CancellationToken::None())),
            "Unable to open serial port '/dev/kt450-missing': No such file or directory");
  // The system would take the name up to the NUL, which names the open line.
  const std::string truncated = peer_.PortPath() + std::string("\0x", 2);
  EXPECT_EQ(
      FailureOf<IOException>(SerialPortMedium::CreateAsync(truncated, CancellationToken::None())),
      "Unable to open serial port '" + truncated + "': No such file or directory");
  CancellationTokenSource cancelled;
  cancelled.Cancel();
  EXPECT_EQ(FailureOf<TaskCanceledException>(
                SerialPortMedium::CreateAsync(peer_.PortPath(), cancelled.Token())),
            "A task was canceled.");
}

struct ChecksumReadCase {
  const char* name;
  Script script;
  std::int32_t minimumLength;
  std::optional<Bytes> expected;  // absent: the read runs to its time-out
};

TEST_F(SerialPortMediumTest, ChecksumReadReturnsAtTheFirstMomentTheCollectedBytesCheck) {
  const Bytes prefix = Frame(6);  // a valid frame on its own
  const Bytes longer = ChecksumHelper::AppendChecksum(Join({prefix, {1, 2, 3, 4}}));
  const Bytes reply = Frame(24);
  const ChecksumReadCase cases[] = {
      {"24-byte reply, minimum 22", {{20ms, reply}}, 22, reply},
      {"6-byte reply, minimum 4", {{20ms, Frame(6)}}, 4, Frame(6)},
      {"reply in three pieces",
       {{20ms, Bytes(reply.begin(), reply.begin() + 5)},
        {40ms, Bytes(reply.begin() + 5, reply.begin() + 20)},
        {40ms, Bytes(reply.begin() + 20, reply.end())}},
       22,
       reply},
      {"reply longer than the read buffer", {{20ms, Frame(1500)}}, 22, Frame(1500)},
      {"valid prefix below the minimum is not taken",
       {{20ms, prefix}, {40ms, Bytes(longer.begin() + 6, longer.end())}},
       10,
       longer},
      {"stale bytes before the reply", {{20ms, Join({{0x55, 0x01}, reply})}}, 22, std::nullopt},
      {"bytes behind the reply in the same chunk",
       {{20ms, Join({reply, {0x02, 0x46}})}},
       22,
       std::nullopt},
      {"silent line", {}, 22, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.script);
    const auto start = Clock::now();
    try {
      const auto bytes =
          Run(medium_->ReadUntilCRCAsync(c.minimumLength, 400ms, CancellationToken::None()));
      EXPECT_EQ(bytes, c.expected);
      EXPECT_LT(Since(start), 400ms);
    } catch (const TaskCanceledException& canceled) {
      EXPECT_FALSE(c.expected) << "timed out";
      EXPECT_STREQ(canceled.what(), "A task was canceled.");
      EXPECT_GE(Since(start), 400ms);
      EXPECT_LT(Since(start), 1s);
    }
    // Nothing is left for the next case.
    Run(medium_->ReadUntilQuietAsync(50ms, false, CancellationToken::None()));
  }
}

TEST_F(SerialPortMediumTest, WriteSendsTheBytesAsTheyAre) {
  const Bytes image = Join({Frame(6, 0x46), Bytes(3000, 0xFF), Frame(1500)});
  Run(medium_->WriteAsync(image, 2s, CancellationToken::None()));
  EXPECT_EQ(peer_.Receive(image.size(), 2s), image);
}

TEST_F(SerialPortMediumTest, WriteOnALineThatTakesNothingEndsAtItsTimeOut) {
  const Bytes flood(1 << 20, 0x41);  // far more than the line buffers hold
  const auto start = Clock::now();
  EXPECT_EQ(FailureOf<TaskCanceledException>(
                medium_->WriteAsync(flood, 300ms, CancellationToken::None())),
            "A task was canceled.");
  EXPECT_GE(Since(start), 300ms);
  EXPECT_LT(Since(start), 1s);
}

TEST_F(SerialPortMediumTest, CallerCancellationEndsEveryPendingExchangePromptly) {
  struct Case {
    const char* name;
    std::function<Awaitable<Bytes>(CancellationToken)> exchange;
    bool endsNormally;  // with the bytes so far, else with the cancellation error
  };
  std::vector<std::size_t> chunkSizes;
  const Case cases[] = {
      {"checksum read",
       [&](CancellationToken token) { return medium_->ReadUntilCRCAsync(22, 10s, token); }, false},
      {"write",
       [&](CancellationToken token) -> Awaitable<Bytes> {
         co_await medium_->WriteAsync(Bytes(1 << 20, 0x41), 10s, token);
         co_return Bytes{};
       },
       false},
      {"quiet read",
       [&](CancellationToken token) { return medium_->ReadUntilQuietAsync(10s, true, token); },
       true},
      {"chunked read",
       [&](CancellationToken token) {
         return medium_->ReadUntilCancelled(
             10s,
             [&](ByteSpan chunk) {
               chunkSizes.push_back(chunk.size());
               return false;
             },
             token);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CancellationTokenSource caller;
    chunkSizes.clear();
    Start({{50ms, Text("abc")}});
    At(150ms, [&] { caller.Cancel(); });
    const auto start = Clock::now();
    if (c.endsNormally) {
      EXPECT_EQ(Run(c.exchange(caller.Token())), Text("abc"));
    } else {
      EXPECT_EQ(FailureOf<TaskCanceledException>(c.exchange(caller.Token())),
                "A task was canceled.");
    }
    EXPECT_GE(Since(start), 150ms);
    EXPECT_LT(Since(start), 700ms);
    Run(medium_->ReadUntilQuietAsync(50ms, false, CancellationToken::None()));
  }
  // The chunked read handed the cut-off pass to its callback as an empty chunk.
  EXPECT_EQ(chunkSizes, (std::vector<std::size_t>{3, 0}));
}

TEST_F(SerialPortMediumTest, QuietReadOnASilentLineReturnsNothingAfterOneQuietTime) {
  const auto start = Clock::now();
  EXPECT_TRUE(Run(medium_->ReadUntilQuietAsync(300ms, true, CancellationToken::None())).empty());
  EXPECT_GE(Since(start), 300ms);
  EXPECT_LT(Since(start), 800ms);
}

TEST_F(SerialPortMediumTest, QuietReadWithTheRepeatFlagStopsCountingAChunkAfterItsSecondTime) {
  const Bytes same = Text("12345");
  Start(Repeated(same, 50ms, 100ms, 12));  // chatter until about 1.15 s
  const auto start = Clock::now();
  EXPECT_EQ(Run(medium_->ReadUntilQuietAsync(300ms, true, CancellationToken::None())),
            Join({same, same}));
  // One quiet time after the second chunk, while the chatter goes on.
  EXPECT_GE(Since(start), 450ms);
  EXPECT_LT(Since(start), 1000ms);
}

TEST_F(SerialPortMediumTest, QuietReadWithoutTheRepeatFlagLastsWhileTheChunksKeepComing) {
  const Bytes same = Text("12345");
  Start(Repeated(same, 50ms, 100ms, 12));
  const auto start = Clock::now();
  const auto accepted = Run(medium_->ReadUntilQuietAsync(300ms, false, CancellationToken::None()));
  EXPECT_EQ(accepted.size(), 12 * same.size());
  EXPECT_GE(Since(start), 1450ms);
}

TEST_F(SerialPortMediumTest, QuietReadWithTheRepeatFlagTellsEqualLengthChunksApart) {
  const Bytes a = Text("AAAAA");
  const Bytes b = Text("BBBBB");
  Start({{50ms, a}, {100ms, b}, {100ms, a}, {100ms, b}, {100ms, a}});
  const auto start = Clock::now();
  EXPECT_EQ(Run(medium_->ReadUntilQuietAsync(300ms, true, CancellationToken::None())),
            Join({a, b, a, b}));
  // The fourth chunk restarted the quiet time; the fifth, a third "AAAAA", did not.
  EXPECT_GE(Since(start), 650ms);
  EXPECT_LT(Since(start), 950ms);
}

TEST_F(SerialPortMediumTest, ChunkedReadOnASilentLineHandsOverOneEmptyChunkPerSecond) {
  std::vector<std::size_t> chunkSizes;
  const auto start = Clock::now();
  const auto received = Run(medium_->ReadUntilCancelled(
      2500ms,
      [&](ByteSpan chunk) {
        chunkSizes.push_back(chunk.size());
        return false;
      },
      CancellationToken::None()));
  EXPECT_TRUE(received.empty());
  // Two silent seconds, then the pass that the limit cut off.
  EXPECT_EQ(chunkSizes, (std::vector<std::size_t>{0, 0, 0}));
  EXPECT_GE(Since(start), 2500ms);
  EXPECT_LT(Since(start), 3000ms);
}

TEST_F(SerialPortMediumTest, ChunkedReadHandsOverEachChunkUntilTheCallbackSaysStop) {
  struct Case {
    const char* name;
    Script script;
    std::size_t stopAtChunk;
    std::vector<Bytes> expectedChunks;
  };
  const Case cases[] = {
      {"stop on the first chunk", {{50ms, Text("abc")}, {100ms, Text("def")}}, 0, {Text("abc")}},
      {"silent second between two chunks",
       {{50ms, Text("abc")}, {1300ms, Text("def")}},
       2,
       {Text("abc"), Bytes{}, Text("def")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> chunks;
    Start(c.script);
    const auto received = Run(medium_->ReadUntilCancelled(
        10s,
        [&](ByteSpan chunk) {
          chunks.emplace_back(chunk.begin(), chunk.end());
          return chunks.size() == c.stopAtChunk + 1;
        },
        CancellationToken::None()));
    EXPECT_EQ(chunks, c.expectedChunks);
    Bytes joined;
    for (const auto& chunk : c.expectedChunks)
      joined.insert(joined.end(), chunk.begin(), chunk.end());
    EXPECT_EQ(received, joined);
    Run(medium_->ReadUntilQuietAsync(200ms, false, CancellationToken::None()));
  }
}

TEST_F(SerialPortMediumTest, WritesStartedFromTheChunkCallbackOverlapTheRead) {
  const Bytes status = Frame(20, 0x15);
  Start({{50ms, status}, {200ms, status}, {200ms, Text("end")}});
  std::vector<Bytes> chunks;
  const auto received = Run(medium_->ReadUntilCancelled(
      10s,
      [&](ByteSpan chunk) {
        chunks.emplace_back(chunk.begin(), chunk.end());
        if (chunk.size() == status.size()) {
          // An acknowledgement nobody waits for, as calibration sends it.
          asio::co_spawn(io_, medium_->WriteAsync(Text("ack"), 1s, CancellationToken::None()),
                         asio::detached);
        }
        return chunk.size() == 3;
      },
      CancellationToken::None()));
  EXPECT_EQ(received, Join({status, status, Text("end")}));
  EXPECT_EQ(peer_.Receive(6, 2s), Text("ackack"));
}

TEST_F(SerialPortMediumTest, HangUpFailsTheExchangeWithTheSerialError) {
  struct Case {
    const char* name;
    std::function<Awaitable<Bytes>()> exchange;
  };
  const Case cases[] = {
      {"checksum read", [&] { return medium_->ReadUntilCRCAsync(22, 5s, {}); }},
      {"quiet read", [&] { return medium_->ReadUntilQuietAsync(5s, true, {}); }},
      {"chunked read",
       [&] { return medium_->ReadUntilCancelled(5s, [](ByteSpan) { return false; }, {}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PseudoTerminalPeer peer;
    auto medium = Run(SerialPortMedium::CreateAsync(peer.PortPath(), CancellationToken::None()));
    std::swap(medium, medium_);
    At(100ms, [&] { peer.HangUp(); });
    const auto start = Clock::now();
    const auto failure = FailureOf<IOException>(c.exchange());
    EXPECT_EQ(failure, "Serial port '" + peer.PortPath() + "' failed: End of file");
    EXPECT_LT(Since(start), 1s) << "neither a time-out nor a spin";
    std::swap(medium, medium_);
  }
}

TEST_F(SerialPortMediumTest, DisposalTakesItsPausesAndLeavesEveryExchangeFailingOnAClosedPort) {
  for (int disposal = 1; disposal <= 2; ++disposal) {
    SCOPED_TRACE(disposal);
    const auto start = Clock::now();
    Run(medium_->DisposeAsync());
    EXPECT_GE(Since(start), 2200ms);
  }
  const std::function<Awaitable<void>()> exchanges[] = {
      [&] { return medium_->WriteAsync(Frame(6), 2s, {}); },
      [&]() -> Awaitable<void> { co_await medium_->ReadUntilCRCAsync(4, 2s, {}); },
      [&]() -> Awaitable<void> { co_await medium_->ReadUntilQuietAsync(2s, true, {}); },
      [&]() -> Awaitable<void> {
        co_await medium_->ReadUntilCancelled(2s, [](ByteSpan) { return true; }, {});
      },
      [&] { return medium_->FlushAsync({}); },
  };
  for (const auto& exchange : exchanges) {
    const auto start = Clock::now();
    EXPECT_EQ(FailureOf<InterlockReadException>(exchange()), "Port is closed");
    EXPECT_LT(Since(start), 100ms);
  }
}

TEST_F(SerialPortMediumTest, DisposalThatOverlapsAPendingReadFailsTheReadAndCompletes) {
  std::optional<std::string> readFailure;
  bool readEnded = false;
  asio::co_spawn(
      io_,
      [&]() -> Awaitable<void> {
        try {
          co_await medium_->ReadUntilCRCAsync(22, 10s, CancellationToken::None());
        } catch (const InterlockReadException& error) {
          readFailure = error.what();
        }
        readEnded = true;
      },
      asio::detached);
  const auto start = Clock::now();
  Run(medium_->DisposeAsync());
  EXPECT_GE(Since(start), 2200ms);
  EXPECT_TRUE(readEnded);
  EXPECT_EQ(readFailure, "Port is closed");
}

}  // namespace
}  // namespace kt450
