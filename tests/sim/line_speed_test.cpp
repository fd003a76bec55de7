// At line speed the simulator carries bytes no faster than a 115200 8N1 line:
// a long reply and a long upload take their line time, not less, and not
// much more.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "sim/simulator.hpp"
#include "tests/sim/simulated_line.hpp"

namespace kt450::sim {
namespace {

using namespace fixture;
using std::chrono::duration_cast;

constexpr double kBytesPerSecond = 11520.0;
// Wake-ups, scheduling and the pseudo-terminal, on a loaded machine.
constexpr Milliseconds kSlack{400};

Milliseconds LineTime(std::size_t bytes) {
  return Milliseconds(static_cast<long long>(bytes * 1000.0 / kBytesPerSecond));
}

std::vector<LogRow> Rows(std::size_t count) {
  std::vector<LogRow> rows;
  for (std::size_t i = 0; i < count; ++i) {
    rows.push_back(
        LogRow{DateBytes{24, 3, 5, 14, 7, static_cast<std::uint8_t>(i % 60)}, 16, 0, 12});
  }
  return rows;
}

Bytes Image(std::size_t size) {
  Bytes image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 7);
  return image;
}

Bytes LengthOf(const Bytes& image) {
  auto size = static_cast<std::uint32_t>(image.size());
  return Bytes{static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
               static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)};
}

TEST(SimulatorLineSpeed, DeliversALongReplyAtTheLinesPace) {
  struct Case {
    bool lineSpeed;
    std::size_t rows;
  } cases[] = {{true, 1000}, {false, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lineSpeed ? "at line speed" : "instant");
    Line line([&](Config& config) {
      config.timing.lineSpeed = c.lineSpeed;
      config.log = Rows(c.rows);
    });
    std::size_t size = 4 + 10 * c.rows + 4;
    auto start = SteadyClock::now();
    line.client->Send(Hex("02 44 05 02 00 00 00 00 43 BC"));
    Bytes half = line.client->Read(size / 2, Milliseconds(5000));
    auto halfway = SteadyClock::now() - start;
    Bytes rest = line.client->Read(size - half.size(), Milliseconds(5000));
    auto elapsed = SteadyClock::now() - start;
    ASSERT_EQ(half.size() + rest.size(), size);
    if (c.lineSpeed) {
      EXPECT_GE(elapsed, LineTime(size));
      EXPECT_LE(elapsed, LineTime(size) + kSlack);
      // Spread over the line time, not held back and sent in one burst.
      EXPECT_GE(halfway, LineTime(size / 2));
      EXPECT_LE(halfway, LineTime(size / 2) + kSlack);
    } else {
      EXPECT_LT(elapsed, LineTime(size));
    }
  }
}

TEST(SimulatorLineSpeed, TakesAnUploadAtTheLinesPace) {
  struct Case {
    bool lineSpeed;
    std::size_t size;
  } cases[] = {{true, 20000}, {false, 20000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lineSpeed ? "at line speed" : "instant");
    Line line([&](Config& config) {
      config.timing.lineSpeed = c.lineSpeed;
      config.timing.bannerRepeat = Milliseconds(0);
      config.startInBootLoader = true;
    });
    Bytes image = Image(c.size);
    auto start = SteadyClock::now();
    line.client->Send(Concat(LengthOf(image), image));
    auto taken = line.simulator->WaitFor(
        [](const TranscriptEntry& e) {
          return e.direction == Direction::Received && e.note == "firmware image";
        },
        Milliseconds(5000));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->bytes, image);
    auto elapsed = taken->time - start;
    if (c.lineSpeed) {
      EXPECT_GE(elapsed, LineTime(4 + c.size));
      EXPECT_LE(elapsed, LineTime(4 + c.size) + kSlack);
    } else {
      EXPECT_LT(elapsed, LineTime(4 + c.size));
    }
  }
}

// A short exchange still works at line speed, only a frame's time later.
TEST(SimulatorLineSpeed, AnswersFramesAsBefore) {
  Line line([](Config& config) { config.timing.lineSpeed = true; });
  auto start = SteadyClock::now();
  EXPECT_EQ(line.client->Exchange(kGetInfo, kInfoReply.size()), kInfoReply);
  EXPECT_GE(SteadyClock::now() - start, LineTime(kGetInfo.size() + kInfoReply.size()));
}

}  // namespace
}  // namespace kt450::sim
