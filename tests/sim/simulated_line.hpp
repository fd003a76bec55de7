#pragma once
// A started simulator with a client on its port, and the exchange most tests
// begin with.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sim/simulator.hpp"
#include "tests/sim/line_client.hpp"

namespace kt450::sim::fixture {

inline const Bytes kGetInfo = Hex("02 46 00 60 E2");
inline const Bytes kInfoReply = Hex("02 65 09 04 18 18 01 0F 09 1E 00 00 06 3E");
inline constexpr Milliseconds kBound{2000};

struct Line {
  explicit Line(const std::function<void(Config&)>& setup = {}) {
    Config config;
    if (setup) setup(config);
    simulator = std::make_unique<Simulator>(std::move(config));
    simulator->Start();
    client = std::make_unique<LineClient>(simulator->PortPath());
  }

  // The first entry from index `from` on that `match` accepts, waited for.
  std::optional<TranscriptEntry> First(const std::function<bool(const TranscriptEntry&)>& match,
                                       std::size_t from = 0) const {
    return simulator->WaitFor(match, kBound, from);
  }

  // The received frame that the simulator handled as `note` says.
  std::optional<TranscriptEntry> Received(const Bytes& frame, const std::string& note,
                                          std::size_t from = 0) const {
    return First(
        [&](const TranscriptEntry& e) {
          return e.direction == Direction::Received && e.bytes == frame && e.note == note;
        },
        from);
  }

  std::optional<TranscriptEntry> ReceivedWithNote(const std::string& note,
                                                  std::size_t from = 0) const {
    return First(
        [&](const TranscriptEntry& e) {
          return e.direction == Direction::Received && e.note == note;
        },
        from);
  }

  std::unique_ptr<Simulator> simulator;
  std::unique_ptr<LineClient> client;
};

}  // namespace kt450::sim::fixture
