#pragma once
// A simulated interlock on a pseudo-terminal: it answers the service's frames
// as the interlock does, keeps what the writes send, stays busy after a write
// and quiet after a reboot, streams its event log, speaks the boot loader's
// text, runs a scripted calibration, takes a language pack, and misbehaves on
// demand. It runs on a thread of its own; every member is safe to call from
// any thread.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "sim/hex_bytes.hpp"
#include "sim/record_payloads.hpp"

namespace kt450::sim {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// Where the interlock has a short and a long form of a reply.
struct ReplyForms {
  bool longDetails = false;  // 26 bytes instead of 24
  bool longInfo = true;      // 14 bytes instead of 12
  bool longService = true;   // 23 bytes instead of 18
};

// One phase of a calibration: status frames, then the phase's result.
struct CalibrationStep {
  int statuses = 3;
  std::uint16_t density = 500;
  std::uint16_t phase = 1;
  std::uint8_t workingMode = 8;
  std::uint8_t alarmStatus = 0;
};

struct Timing {
  Milliseconds busyAfterWrite{250};  // no answers after a settings write
  Milliseconds rebootQuiet{1000};    // no answers after a reboot or an upload
  Milliseconds calibrationInterval{500};
  Milliseconds bannerRepeat{1000};  // the boot loader repeats its banner; 0: once
  Milliseconds inputGap{500};       // a partial frame or image older than this is dropped
  // Bytes go out and are taken in no faster than a 115200 8N1 line carries
  // them (11,520 bytes/s), both ways; otherwise as fast as the terminal does.
  bool lineSpeed = false;
};

// The interlock's behaviour and everything it stores; the simulator keeps a
// live copy that its writes change (see Simulator::Snapshot and Change).
struct Config {
  Identity identity;
  Configuration configuration;
  Conditions conditions;
  Options options;
  Gyroscope gyroscope;
  Service lastService;
  Diagnostics diagnostics;
  LanguageVersion languageVersion;
  std::vector<LogRow> log{{DateBytes{24, 3, 5, 14, 7, 9}, 16, 0, 12},
                          {DateBytes{24, 3, 5, 14, 9, 40}, 41, 1, 0}};
  ReplyForms forms;
  std::uint8_t detailsIdentifier = 0x60;  // the interlock also knows 0xBB
  std::uint8_t languageResult = 1;        // answered to the language-result query
  // The fifteen status bytes of a calibration status frame, in frame order;
  // a longer frame is filled with zero bytes, a shorter one cuts them.
  std::array<std::uint8_t, 15> calibrationStatus{2, 8, 0, 0, 0, 120, 25, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<CalibrationStep> calibration{{3, 500, 1, 8, 0}, {3, 500, 2, 8, 0}, {3, 500, 3, 8, 0}};
  std::string bootBanner = "Erasing flash, ready for image.\r\n";
  std::optional<std::pair<std::uint8_t, std::uint8_t>> firmwareAfterUpload;  // major, minor
  // Some firmware loses the program variant in an update.
  std::optional<std::uint8_t> programVariantAfterUpload;
  bool startInBootLoader = false;
  Timing timing;

  // What the client uploaded.
  Bytes firmwareImage;
  Bytes languagePack;                                // the blocks in the order received
  std::optional<std::uint16_t> calibrationPressure;  // from the start frame
};

enum class Fault {
  Silent,           // no reply
  Delay,            // the reply comes late
  BadChecksum,      // the last checksum byte is wrong
  WrongLength,      // one byte more in the payload, checksum valid
  ShortFrame,       // one byte fewer in the payload, checksum valid
  WrongIdentifier,  // byte 1 one higher, checksum valid
  Junk,             // bytes before the reply
};

// A fault of the replies: of the next one only, or of every one until cleared.
// Every message the simulator sends counts as a reply: frames, the event-log
// stream, the boot loader's banner and calibration frames; chatter does not.
struct ReplyFault {
 public:
  Fault kind = Fault::Silent;
  bool once = true;
  Milliseconds delay{0};  // Delay: how late; Junk: how long before the reply the junk goes
  Bytes junk;             // empty: 55 AA 00

  static ReplyFault Once(Fault kind) { return Make(kind, true); }
  static ReplyFault Always(Fault kind) { return Make(kind, false); }

 private:
  static ReplyFault Make(Fault kind, bool once) {
    ReplyFault fault;
    fault.kind = kind;
    fault.once = once;
    return fault;
  }
};

enum class Direction { Received, Sent };

enum class EntryKind {
  Frame,        // a frame with a valid checksum
  BadChecksum,  // received: a frame whose checksum is wrong (never answered)
  Junk,         // bytes outside a frame
  Incomplete,   // received: the start of a frame or an image that stopped short
  Raw,          // unframed traffic: the banner, the log stream, the image
  Chatter,      // sent: the chunks of endless chatter
  Port,         // received: a client opened or closed the port (note "opened", "closed")
};

struct TranscriptEntry {
  Clock::time_point time;
  Direction direction = Direction::Received;
  EntryKind kind = EntryKind::Frame;
  Bytes bytes;
  // Received: what the interlock did ("answered", "stored", "busy",
  // "rebooting", "silenced", "unsupported", "unknown", ...). Sent: the faults
  // applied, if any.
  std::string note;
};

std::string ToString(Direction direction);
std::string ToString(EntryKind kind);

class Simulator {
 public:
  explicit Simulator(Config config = {});
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;
  ~Simulator();

  // Opens the pseudo-terminal and starts answering. Throws std::system_error.
  void Start();
  // Stops answering and closes the port. Called by the destructor.
  void Stop();

  // The path a client opens; empty before Start.
  std::string PortPath() const;

  Config Snapshot() const;
  void Change(const std::function<void(Config&)>& change);

  void AddFault(ReplyFault fault);
  // Starts sending `chunk` every `interval`, whatever the client does.
  void StartChatter(Bytes chunk, Milliseconds interval);
  // Ends every reply fault and the chatter.
  void ClearFaults();
  // Closes the master side: the client sees the line drop. The simulator
  // answers no more afterwards.
  void HangUp();

  std::vector<TranscriptEntry> Transcript() const;
  std::size_t TranscriptSize() const;
  // The first entry at index `from` or later that `match` accepts, waiting up
  // to `timeout` for it.
  std::optional<TranscriptEntry> WaitFor(const std::function<bool(const TranscriptEntry&)>& match,
                                         Milliseconds timeout, std::size_t from = 0) const;
  // Waits until `frame` has been received (at index `from` or later).
  bool WaitForReceived(std::span<const std::uint8_t> frame, Milliseconds timeout,
                       std::size_t from = 0) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::thread thread_;
};

}  // namespace kt450::sim
