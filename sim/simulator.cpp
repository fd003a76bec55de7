#include "sim/simulator.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include "sim/pseudo_terminal.hpp"
#include "sim/wire_frames.hpp"

namespace kt450::sim {

std::string ToString(Direction direction) { return direction == Direction::Received ? "rx" : "tx"; }

std::string ToString(EntryKind kind) {
  switch (kind) {
    case EntryKind::Frame: return "frame";
    case EntryKind::BadChecksum: return "bad-checksum";
    case EntryKind::Junk: return "junk";
    case EntryKind::Incomplete: return "incomplete";
    case EntryKind::Raw: return "raw";
    case EntryKind::Chatter: return "chatter";
    case EntryKind::Port: return "port";
  }
  return "?";
}

namespace {

// How a fault changes a message depends on what the message is.
enum class Shape { Frame, LogStream, Text };

constexpr std::size_t kChatterBacklog = 4096;

void CorruptChecksum(Bytes& bytes) { bytes.back() ^= 0xFF; }

void Reframe(Bytes& frame) {
  frame.erase(frame.end() - 2, frame.end());
  AppendChecksum(frame);
}

void Lengthen(Bytes& bytes, Shape shape) {
  switch (shape) {
    case Shape::Frame:
      bytes.insert(bytes.end() - 2, 0x00);
      ++bytes[2];
      Reframe(bytes);
      break;
    case Shape::LogStream: bytes.insert(bytes.end() - 4, 0x00); break;
    case Shape::Text: bytes.insert(bytes.end() - 2, 'x'); break;
  }
}

void Shorten(Bytes& bytes, Shape shape) {
  switch (shape) {
    case Shape::Frame:
      if (bytes[2] == 0) return;
      bytes.erase(bytes.end() - 3);
      --bytes[2];
      Reframe(bytes);
      break;
    case Shape::LogStream:
      if (bytes.size() > 8) bytes.erase(bytes.end() - 5);
      break;
    case Shape::Text:
      if (bytes.size() > 2) bytes.erase(bytes.end() - 3);
      break;
  }
}

void ChangeIdentifier(Bytes& bytes, Shape shape) {
  switch (shape) {
    case Shape::Frame:
      ++bytes[1];
      Reframe(bytes);
      break;
    case Shape::LogStream: break;
    case Shape::Text: ++bytes[0]; break;
  }
}

void BreakChecksum(Bytes& bytes, Shape shape) {
  switch (shape) {
    case Shape::Frame: CorruptChecksum(bytes); break;
    case Shape::LogStream: bytes[bytes.size() - 4] ^= 0xFF; break;  // the low byte of the total
    case Shape::Text: break;
  }
}

std::int32_t LittleEndian32(std::span<const std::uint8_t> bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | bytes[static_cast<std::size_t>(i)];
  return static_cast<std::int32_t>(value);
}

// One direction of a 115200 8N1 line: ten bits a byte, so a byte is carried
// every 1/11,520 s. A run of bytes starts when bytes wait on an idle line;
// counting from the run's start rather than adding up byte times keeps
// rounding from drifting over a long transfer.
class LinePace {
 public:
  static constexpr std::int64_t kBytesPerSecond = 11520;

  // Bytes the line has carried by `now` that have not been taken yet. Starts
  // a new run when the line ran dry and its last byte is through.
  std::size_t Allowance(Clock::time_point now) {
    if (dry_ && FreeAt() <= now) {
      start_ = now;
      carried_ = 0;
    }
    dry_ = false;
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_).count();
    auto total = static_cast<std::size_t>(elapsed * kBytesPerSecond / 1'000'000'000);
    return total > carried_ ? total - carried_ : 0;
  }

  // Counts `taken` of the `allowance` bytes as carried; fewer means nothing
  // more was waiting, so the line is idle until bytes wait again.
  void Take(std::size_t taken, std::size_t allowance) {
    carried_ += taken;
    if (taken < allowance) dry_ = true;
  }

  void RunDry() { dry_ = true; }
  bool Dry() const { return dry_; }

  // When the next byte is through.
  Clock::time_point NextByteAt() const { return At(carried_ + 1); }

 private:
  Clock::time_point FreeAt() const { return At(carried_); }
  Clock::time_point At(std::size_t bytes) const {
    auto nanoseconds =
        (static_cast<std::int64_t>(bytes) * 1'000'000'000 + kBytesPerSecond - 1) / kBytesPerSecond;
    return start_ + std::chrono::nanoseconds(nanoseconds);
  }

  Clock::time_point start_;
  std::size_t carried_ = 0;
  bool dry_ = true;
};

}  // namespace

struct Simulator::State {
  enum class Mode { Framed, BootLoaderLength, BootLoaderImage };

  struct Pending {
    Clock::time_point due;
    Bytes bytes;
    EntryKind kind;
    std::string note;
  };

  struct Chatter {
    Bytes chunk;
    Milliseconds interval;
    Clock::time_point next;
  };

  struct CalibrationRun {
    std::size_t step = 0;
    int statusesSent = 0;
    Clock::time_point next;
  };

  using Handler = std::string (State::*)(std::span<const std::uint8_t> payload,
                                         Clock::time_point now);

  struct Command {
    std::uint8_t identifier;
    std::size_t payloadSize;
    Handler handler;
  };

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  Config config;
  std::unique_ptr<PseudoTerminal> terminal;
  std::string portPath;
  int wakeRead = -1;
  int wakeWrite = -1;
  // Opens and closes of the port by clients, so that what is sent while no
  // client has it open is lost, as on a serial line. Without the watch a
  // client is taken to be always there.
  int portWatch = -1;
  int clients = 0;
  bool stopping = false;
  bool hangUpRequested = false;
  bool hungUp = false;

  std::vector<TranscriptEntry> transcript;
  std::vector<ReplyFault> faults;
  std::optional<Chatter> chatter;

  Bytes input;
  Clock::time_point lastInput;
  Mode mode = Mode::Framed;
  std::int32_t imageLength = 0;
  Bytes image;
  Clock::time_point busyUntil;
  Clock::time_point quietUntil;
  std::vector<Pending> pending;
  Bytes output;
  LinePace inbound;
  LinePace outbound;
  std::optional<CalibrationRun> calibration;
  std::optional<Clock::time_point> nextBanner;

  explicit State(Config initial) : config(std::move(initial)) {}

  void Wake() const {
    if (wakeWrite < 0) return;
    std::uint8_t byte = 1;
    [[maybe_unused]] auto ignored = write(wakeWrite, &byte, 1);
  }

  std::size_t Record(Direction direction, EntryKind kind, Bytes bytes, std::string note) {
    transcript.push_back(
        TranscriptEntry{Clock::now(), direction, kind, std::move(bytes), std::move(note)});
    changed.notify_all();
    return transcript.size() - 1;
  }

  // --- the loop ---------------------------------------------------------

  void Run() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (hangUpRequested && !hungUp) {
        terminal->Close();
        hungUp = true;
        changed.notify_all();
      }
      Clock::time_point now = Clock::now();
      if (!hungUp) {
        RunTimers(now);
        FlushOutput();
      }
      int timeout = hungUp ? -1 : TimeoutUntil(NextDeadline(), now);
      pollfd fds[3] = {
          {wakeRead, POLLIN, 0}, {hungUp ? -1 : terminal->Master(), 0, 0}, {portWatch, POLLIN, 0}};
      fds[1].events = MasterEvents();
      lock.unlock();
      int ready = poll(fds, 3, timeout);
      lock.lock();
      if (ready < 0) continue;
      if (fds[0].revents & POLLIN) DrainWake();
      // A client's open is always seen before the bytes it then writes.
      ReadPortEvents();
      if (!hungUp && (fds[1].revents & POLLIN)) ReadInput();
      if (!hungUp && config.timing.lineSpeed && !inbound.Dry()) ReadInput();
    }
  }

  // At line speed the deadlines pace both directions: polling for input
  // while a byte is still on the line, or for room to write, would spin.
  short MasterEvents() const {
    if (!config.timing.lineSpeed)
      return static_cast<short>(POLLIN | (output.empty() ? 0 : POLLOUT));
    return inbound.Dry() ? POLLIN : 0;
  }

  static int TimeoutUntil(std::optional<Clock::time_point> deadline, Clock::time_point now) {
    if (!deadline) return -1;
    if (*deadline <= now) return 0;
    return static_cast<int>(std::chrono::ceil<Milliseconds>(*deadline - now).count());
  }

  std::optional<Clock::time_point> NextDeadline() const {
    std::optional<Clock::time_point> next;
    auto consider = [&next](Clock::time_point t) {
      if (!next || t < *next) next = t;
    };
    if (!input.empty() || mode == Mode::BootLoaderImage)
      consider(lastInput + config.timing.inputGap);
    for (const Pending& p : pending) consider(p.due);
    if (chatter) consider(chatter->next);
    if (calibration) consider(std::max(calibration->next, quietUntil));
    if (mode == Mode::BootLoaderLength && nextBanner) consider(std::max(*nextBanner, quietUntil));
    if (config.timing.lineSpeed) {
      if (!inbound.Dry()) consider(inbound.NextByteAt());
      if (!output.empty()) consider(outbound.NextByteAt());
    }
    return next;
  }

  void DrainWake() const {
    std::uint8_t buffer[64];
    while (read(wakeRead, buffer, sizeof buffer) > 0) {
    }
  }

  bool HasClient() const { return portWatch < 0 || clients > 0; }

  void ReadPortEvents() {
    if (portWatch < 0) return;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      ssize_t n = read(portWatch, buffer, sizeof buffer);
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->mask & IN_OPEN) {
          ++clients;
          Record(Direction::Received, EntryKind::Port, {}, "opened");
        }
        if ((event->mask & IN_CLOSE) && clients > 0) {
          if (--clients == 0 && !hungUp) {
            terminal->DiscardUnread();
            output.clear();
          }
          Record(Direction::Received, EntryKind::Port, {}, "closed");
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  void ReadInput() {
    constexpr std::size_t kUnpaced = std::numeric_limits<std::size_t>::max();
    std::size_t allowance = config.timing.lineSpeed ? inbound.Allowance(Clock::now()) : kUnpaced;
    std::size_t taken = 0;
    std::uint8_t buffer[4096];
    while (taken < allowance) {
      ssize_t n = read(terminal->Master(), buffer, std::min(sizeof buffer, allowance - taken));
      if (n <= 0) break;
      input.insert(input.end(), buffer, buffer + n);
      taken += static_cast<std::size_t>(n);
    }
    if (config.timing.lineSpeed) inbound.Take(taken, allowance);
    if (taken == 0) return;
    lastInput = Clock::now();
    ProcessInput(lastInput);
  }

  void FlushOutput() {
    if (!config.timing.lineSpeed) {
      WriteOutput(output.size());
      return;
    }
    if (output.empty()) {
      outbound.RunDry();
      return;
    }
    std::size_t allowance = outbound.Allowance(Clock::now());
    outbound.Take(WriteOutput(std::min(allowance, output.size())), allowance);
  }

  // Writes up to `most` bytes of the output; returns how many went.
  std::size_t WriteOutput(std::size_t most) {
    std::size_t written = 0;
    while (written < most) {
      ssize_t n = write(terminal->Master(), output.data(), most - written);
      if (n <= 0) break;
      output.erase(output.begin(), output.begin() + n);
      written += static_cast<std::size_t>(n);
    }
    return written;
  }

  void RunTimers(Clock::time_point now) {
    DropStaleInput(now);
    SendDue(now);
    if (chatter && now >= chatter->next) {
      if (!HasClient()) {
        Record(Direction::Sent, EntryKind::Chatter, chatter->chunk, "no client");
      } else if (output.size() < kChatterBacklog) {
        output.insert(output.end(), chatter->chunk.begin(), chatter->chunk.end());
        Record(Direction::Sent, EntryKind::Chatter, chatter->chunk, "");
      }
      chatter->next = std::max(chatter->next + chatter->interval, now);
    }
    if (calibration && now >= calibration->next && now >= quietUntil) CalibrationTick(now);
    if (mode == Mode::BootLoaderLength && nextBanner && now >= *nextBanner && now >= quietUntil) {
      SendBanner(now);
    }
    SendDue(now);
  }

  void DropStaleInput(Clock::time_point now) {
    if (now - lastInput < config.timing.inputGap) return;
    if (mode == Mode::BootLoaderImage) {
      Bytes partial = std::move(image);
      partial.insert(partial.end(), input.begin(), input.end());
      input.clear();
      Record(Direction::Received, EntryKind::Incomplete, std::move(partial), "image stopped short");
      EnterBootLoader(now);
      return;
    }
    if (input.empty()) return;
    Record(Direction::Received, EntryKind::Incomplete, std::move(input), "dropped");
    input.clear();
  }

  void SendDue(Clock::time_point now) {
    std::vector<Pending> due;
    auto split = std::stable_partition(pending.begin(), pending.end(),
                                       [now](const Pending& p) { return p.due > now; });
    due.assign(std::make_move_iterator(split), std::make_move_iterator(pending.end()));
    pending.erase(split, pending.end());
    std::stable_sort(due.begin(), due.end(),
                     [](const Pending& a, const Pending& b) { return a.due < b.due; });
    for (Pending& p : due) {
      if (HasClient()) {
        output.insert(output.end(), p.bytes.begin(), p.bytes.end());
      } else {
        p.note += p.note.empty() ? "no client" : " no client";
      }
      Record(Direction::Sent, p.kind, std::move(p.bytes), std::move(p.note));
    }
  }

  // --- replies ------------------------------------------------------------

  // Applies the reply faults and schedules the message; false when a fault
  // silenced it.
  bool Send(Bytes bytes, Shape shape, EntryKind kind, Clock::time_point now) {
    Clock::time_point due = now;
    std::optional<Bytes> junk;
    Milliseconds junkLead{0};
    bool silent = false;
    std::string note;
    auto add = [&note](const char* what) {
      if (!note.empty()) note += ' ';
      note += what;
    };
    for (auto it = faults.begin(); it != faults.end();) {
      switch (it->kind) {
        case Fault::Silent: silent = true; break;
        case Fault::Delay:
          due += it->delay;
          add("delayed");
          break;
        case Fault::BadChecksum:
          BreakChecksum(bytes, shape);
          add("bad-checksum");
          break;
        case Fault::WrongLength:
          Lengthen(bytes, shape);
          add("wrong-length");
          break;
        case Fault::ShortFrame:
          Shorten(bytes, shape);
          add("short-frame");
          break;
        case Fault::WrongIdentifier:
          ChangeIdentifier(bytes, shape);
          add("wrong-id");
          break;
        case Fault::Junk:
          junk = it->junk.empty() ? Bytes{0x55, 0xAA, 0x00} : it->junk;
          junkLead = it->delay;
          break;
      }
      it = it->once ? faults.erase(it) : it + 1;
    }
    if (silent) return false;
    if (junk) pending.push_back(Pending{due, std::move(*junk), EntryKind::Junk, ""});
    pending.push_back(Pending{due + junkLead, std::move(bytes), kind, std::move(note)});
    return true;
  }

  std::string Answer(std::uint8_t identifier, const Bytes& payload, Clock::time_point now) {
    return Send(MakeFrame(identifier, payload), Shape::Frame, EntryKind::Frame, now) ? "answered"
                                                                                     : "silenced";
  }

  void SendBanner(Clock::time_point now) {
    const std::string& banner = config.bootBanner;
    Send(Bytes(banner.begin(), banner.end()), Shape::Text, EntryKind::Raw, now);
    if (config.timing.bannerRepeat.count() > 0) {
      nextBanner = now + config.timing.bannerRepeat;
    } else {
      nextBanner.reset();
    }
  }

  // --- the line's input ---------------------------------------------------

  void ProcessInput(Clock::time_point now) {
    while (!input.empty()) {
      if (mode == Mode::BootLoaderLength) {
        if (input.size() < 4) return;
        TakeImageLength(now);
      } else if (mode == Mode::BootLoaderImage) {
        if (!TakeImage(now)) return;
      } else if (!TakeFrame(now)) {
        return;
      }
    }
  }

  bool TakeFrame(Clock::time_point now) {
    if (input[0] != kStartByte) {
      auto start = std::find(input.begin(), input.end(), kStartByte);
      Record(Direction::Received, EntryKind::Junk, Bytes(input.begin(), start), "");
      input.erase(input.begin(), start);
      return true;
    }
    if (input.size() < 3) return false;
    std::size_t size = static_cast<std::size_t>(input[2]) + 5;
    if (input.size() < size) return false;
    Bytes frame(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(size));
    input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(size));
    if (!EndsInChecksum(frame)) {
      Record(Direction::Received, EntryKind::BadChecksum, std::move(frame), "not answered");
      return true;
    }
    std::size_t index = Record(Direction::Received, EntryKind::Frame, frame, "");
    transcript[index].note = HandleFrame(frame, now);
    changed.notify_all();
    return true;
  }

  void TakeImageLength(Clock::time_point now) {
    Bytes length(input.begin(), input.begin() + 4);
    input.erase(input.begin(), input.begin() + 4);
    std::int32_t value = LittleEndian32(length);
    if (value < 0) {
      Record(Direction::Received, EntryKind::Raw, std::move(length), "invalid image length");
      return;
    }
    Record(Direction::Received, EntryKind::Raw, std::move(length), "image length");
    imageLength = value;
    image.clear();
    mode = Mode::BootLoaderImage;
    nextBanner.reset();
    if (imageLength == 0) FinishUpload(now);
  }

  bool TakeImage(Clock::time_point now) {
    std::size_t wanted = static_cast<std::size_t>(imageLength) - image.size();
    std::size_t taken = std::min(wanted, input.size());
    image.insert(image.end(), input.begin(), input.begin() + static_cast<std::ptrdiff_t>(taken));
    input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(taken));
    if (image.size() < static_cast<std::size_t>(imageLength)) return false;
    FinishUpload(now);
    return true;
  }

  void FinishUpload(Clock::time_point now) {
    config.firmwareImage = std::move(image);
    image.clear();
    Record(Direction::Received, EntryKind::Raw, config.firmwareImage, "firmware image");
    if (config.firmwareAfterUpload) {
      config.identity.firmwareMajor = config.firmwareAfterUpload->first;
      config.identity.firmwareMinor = config.firmwareAfterUpload->second;
    }
    if (config.programVariantAfterUpload)
      config.identity.programVariant = *config.programVariantAfterUpload;
    mode = Mode::Framed;
    quietUntil = now + config.timing.rebootQuiet;
  }

  void EnterBootLoader(Clock::time_point now) {
    mode = Mode::BootLoaderLength;
    image.clear();
    calibration.reset();
    nextBanner = now;
  }

  // --- frames ---------------------------------------------------------------

  bool FirmwareAtLeast(int minor) const {
    int major = config.identity.firmwareMajor;
    int actualMinor = config.identity.firmwareMinor;
    if (major == 0) {  // such interlocks run 4.17
      major = 4;
      actualMinor = 17;
    }
    return major > 4 || (major == 4 && actualMinor >= minor);
  }

  bool HasLanguagePacks() const {
    return FirmwareAtLeast(14) && config.identity.model == kModelOled;
  }
  bool IsControlbox() const { return config.identity.unit == kControlbox; }

  std::string HandleFrame(const Bytes& frame, Clock::time_point now) {
    if (now < quietUntil) return "rebooting";
    if (now < busyUntil) return "busy";
    static constexpr Command kCommands[] = {
        {0x40, 1, &State::GetDetails},
        {0x46, 0, &State::GetInfo},
        {0xE1, 0, &State::GetModel},
        {0x84, 0, &State::Reboot},
        {0x43, 0, &State::GetConfiguration},
        {0xE0, 0, &State::GetConditions},
        {0x42, 0, &State::GetOptions},
        {0x45, 0, &State::GetLastService},
        {0x49, 0, &State::GetGyroscope},
        {0x5E, 3, &State::GetDiagnostics},
        {0xD3, 0, &State::GetLanguageVersion},
        {0x51, 19, &State::SetDetails},
        {0x55, 19, &State::SetConfiguration},
        {0xD0, 40, &State::SetConditions},
        {0x5B, 10, &State::SetOptions},
        {0x5C, 5, &State::SetGyroscope},
        {0x5A, 6, &State::SetTime},
        {0x56, 18, &State::EndService},
        {0x44, 5, &State::ReadLog},
        {0x50, 0, &State::DeleteLog},
        {0x5F, 0, &State::EnterBootLoaderFrame},
        {0xD1, 136, &State::LanguageBlock},
        {0xD4, 0, &State::GetLanguageResult},
        {0xD2, 2, &State::SetLanguageVersion},
        {0x5D, 3, &State::StartCalibration},
        {0x21, 11, &State::CalibrationAcknowledgement},
        {0x16, 6, &State::CalibrationEcho},
    };
    std::span<const std::uint8_t> payload(frame.data() + 3, frame.size() - 5);
    for (const Command& command : kCommands) {
      if (command.identifier != frame[1]) continue;
      if (command.payloadSize != payload.size()) return "unexpected length";
      return (this->*command.handler)(payload, now);
    }
    return "unknown";
  }

  std::string Stored(Clock::time_point now) {
    busyUntil = now + config.timing.busyAfterWrite;
    return "stored";
  }

  std::string GetDetails(std::span<const std::uint8_t>, Clock::time_point now) {
    return Answer(config.detailsIdentifier,
                  DetailsPayload(config.identity, config.forms.longDetails), now);
  }
  std::string GetInfo(std::span<const std::uint8_t>, Clock::time_point now) {
    return Answer(0x65, InfoPayload(config.identity, config.forms.longInfo), now);
  }
  std::string GetModel(std::span<const std::uint8_t>, Clock::time_point now) {
    if (config.identity.unit != kHandset || !FirmwareAtLeast(11)) return "unsupported";
    return Answer(0xE1, Bytes{config.identity.model}, now);
  }
  std::string Reboot(std::span<const std::uint8_t>, Clock::time_point now) {
    quietUntil = now + config.timing.rebootQuiet;
    calibration.reset();
    return "rebooting";
  }
  std::string GetConfiguration(std::span<const std::uint8_t>, Clock::time_point now) {
    return Answer(0x63, EncodePayload(config.configuration), now);
  }
  std::string GetConditions(std::span<const std::uint8_t>, Clock::time_point now) {
    if (!FirmwareAtLeast(10)) return "unsupported";
    return Answer(0xE0, EncodePayload(config.conditions), now);
  }
  std::string GetOptions(std::span<const std::uint8_t>, Clock::time_point now) {
    return Answer(0x62, EncodePayload(config.options), now);
  }
  std::string GetLastService(std::span<const std::uint8_t>, Clock::time_point now) {
    return Answer(0x64, EncodePayload(config.lastService, config.forms.longService), now);
  }
  std::string GetGyroscope(std::span<const std::uint8_t>, Clock::time_point now) {
    if (!IsControlbox()) return "unsupported";
    return Answer(0x67, EncodePayload(config.gyroscope), now);
  }
  std::string GetDiagnostics(std::span<const std::uint8_t>, Clock::time_point now) {
    return Answer(0x68, EncodePayload(config.diagnostics, config.identity.unit), now);
  }
  std::string GetLanguageVersion(std::span<const std::uint8_t>, Clock::time_point now) {
    if (!HasLanguagePacks()) return "unsupported";
    return Answer(0xD3, EncodePayload(config.languageVersion), now);
  }

  std::string SetDetails(std::span<const std::uint8_t> payload, Clock::time_point now) {
    ApplyDetailsWrite(config.identity, payload);
    return Stored(now);
  }
  std::string SetConfiguration(std::span<const std::uint8_t> payload, Clock::time_point now) {
    config.configuration = *DecodeConfiguration(payload);
    return Stored(now);
  }
  std::string SetConditions(std::span<const std::uint8_t> payload, Clock::time_point now) {
    if (!FirmwareAtLeast(10)) return "unsupported";
    config.conditions = *DecodeConditions(payload);
    return Stored(now);
  }
  std::string SetOptions(std::span<const std::uint8_t> payload, Clock::time_point now) {
    config.options = *DecodeOptions(payload);
    return Stored(now);
  }
  std::string SetGyroscope(std::span<const std::uint8_t> payload, Clock::time_point now) {
    if (!IsControlbox()) return "unsupported";
    config.gyroscope = *DecodeGyroscope(payload);
    return Stored(now);
  }
  std::string SetTime(std::span<const std::uint8_t> payload, Clock::time_point now) {
    config.diagnostics.dateTime = *DecodeClock(payload);
    return Stored(now);
  }
  std::string EndService(std::span<const std::uint8_t> payload, Clock::time_point now) {
    config.lastService = *DecodeService(payload);
    return Stored(now);
  }

  std::string ReadLog(std::span<const std::uint8_t>, Clock::time_point now) {
    return Send(EncodeLogStream(config.log), Shape::LogStream, EntryKind::Raw, now) ? "answered"
                                                                                    : "silenced";
  }
  std::string DeleteLog(std::span<const std::uint8_t>, Clock::time_point now) {
    config.log.clear();
    return Stored(now);
  }

  std::string EnterBootLoaderFrame(std::span<const std::uint8_t>, Clock::time_point now) {
    EnterBootLoader(now);
    SendBanner(now);
    return "boot loader";
  }

  std::string LanguageBlock(std::span<const std::uint8_t> payload, Clock::time_point now) {
    if (!HasLanguagePacks()) return "unsupported";
    std::int32_t index = LittleEndian32(payload.first(4));
    std::int32_t count = LittleEndian32(payload.subspan(4, 4));
    if (index == 0) config.languagePack.clear();
    config.languagePack.insert(config.languagePack.end(), payload.begin() + 8, payload.end());
    if (index + 1 != count) return "stored";
    return Answer(0xD1, Bytes{0x01}, now);
  }
  std::string GetLanguageResult(std::span<const std::uint8_t>, Clock::time_point now) {
    if (!HasLanguagePacks() || !FirmwareAtLeast(17)) return "unsupported";
    return Answer(0xD4, Bytes{config.languageResult}, now);
  }
  std::string SetLanguageVersion(std::span<const std::uint8_t> payload, Clock::time_point) {
    if (!HasLanguagePacks()) return "unsupported";
    config.languageVersion = *DecodeLanguageVersion(payload);
    return "stored";
  }

  std::string StartCalibration(std::span<const std::uint8_t> payload, Clock::time_point now) {
    if (!FirmwareAtLeast(4)) return "unsupported";
    config.calibrationPressure = static_cast<std::uint16_t>(payload[1] | payload[2] << 8);
    calibration = CalibrationRun{0, 0, now + config.timing.calibrationInterval};
    return "calibrating";
  }
  std::string CalibrationAcknowledgement(std::span<const std::uint8_t>, Clock::time_point) {
    return "acknowledgement";
  }
  std::string CalibrationEcho(std::span<const std::uint8_t>, Clock::time_point) { return "echo"; }

  std::size_t StatusFrameSize() const {
    if (FirmwareAtLeast(18)) return 27;
    if (FirmwareAtLeast(17)) return 21;
    if (FirmwareAtLeast(5)) return 20;
    return 19;
  }

  void CalibrationTick(Clock::time_point now) {
    CalibrationRun& run = *calibration;
    if (run.step >= config.calibration.size()) {
      calibration.reset();
      return;
    }
    const CalibrationStep& step = config.calibration[run.step];
    if (run.statusesSent < step.statuses) {
      Bytes payload(StatusFrameSize() - 5, 0);
      std::copy_n(config.calibrationStatus.begin(),
                  std::min(payload.size(), config.calibrationStatus.size()), payload.begin());
      Send(MakeFrame(0x15, payload), Shape::Frame, EntryKind::Frame, now);
      ++run.statusesSent;
    } else {
      Bytes payload{static_cast<std::uint8_t>(step.density >> 8),
                    static_cast<std::uint8_t>(step.density & 0xFF),
                    static_cast<std::uint8_t>(step.phase >> 8),
                    static_cast<std::uint8_t>(step.phase & 0xFF),
                    step.workingMode,
                    step.alarmStatus};
      Send(MakeFrame(0x16, payload), Shape::Frame, EntryKind::Frame, now);
      ++run.step;
      run.statusesSent = 0;
      if (run.step >= config.calibration.size()) {
        calibration.reset();
        return;
      }
    }
    run.next = now + config.timing.calibrationInterval;
  }
};

Simulator::Simulator(Config config) : state_(std::make_unique<State>(std::move(config))) {}

Simulator::~Simulator() { Stop(); }

void Simulator::Start() {
  std::lock_guard lock(state_->mutex);
  if (thread_.joinable()) return;
  state_->terminal = std::make_unique<PseudoTerminal>();
  state_->portPath = state_->terminal->SlavePath();
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe2");
  state_->wakeRead = fds[0];
  state_->wakeWrite = fds[1];
  state_->portWatch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state_->portWatch >= 0 &&
      inotify_add_watch(state_->portWatch, state_->portPath.c_str(), IN_OPEN | IN_CLOSE) < 0) {
    close(state_->portWatch);
    state_->portWatch = -1;
  }
  Clock::time_point now = Clock::now();
  state_->lastInput = now;
  if (state_->config.startInBootLoader) state_->EnterBootLoader(now);
  thread_ = std::thread([state = state_.get()] { state->Run(); });
}

void Simulator::Stop() {
  {
    std::lock_guard lock(state_->mutex);
    if (!thread_.joinable()) return;
    state_->stopping = true;
    state_->Wake();
  }
  thread_.join();
  std::lock_guard lock(state_->mutex);
  state_->terminal.reset();
  close(state_->wakeRead);
  close(state_->wakeWrite);
  if (state_->portWatch >= 0) close(state_->portWatch);
  state_->wakeRead = state_->wakeWrite = state_->portWatch = -1;
}

std::string Simulator::PortPath() const {
  std::lock_guard lock(state_->mutex);
  return state_->portPath;
}

Config Simulator::Snapshot() const {
  std::lock_guard lock(state_->mutex);
  return state_->config;
}

void Simulator::Change(const std::function<void(Config&)>& change) {
  std::lock_guard lock(state_->mutex);
  change(state_->config);
  state_->Wake();
}

void Simulator::AddFault(ReplyFault fault) {
  std::lock_guard lock(state_->mutex);
  state_->faults.push_back(std::move(fault));
  state_->Wake();
}

void Simulator::StartChatter(Bytes chunk, Milliseconds interval) {
  std::lock_guard lock(state_->mutex);
  state_->chatter =
      State::Chatter{std::move(chunk), std::max(interval, Milliseconds(1)), Clock::now()};
  state_->Wake();
}

void Simulator::ClearFaults() {
  std::lock_guard lock(state_->mutex);
  state_->faults.clear();
  state_->chatter.reset();
  state_->Wake();
}

void Simulator::HangUp() {
  std::unique_lock lock(state_->mutex);
  if (!thread_.joinable()) return;
  state_->hangUpRequested = true;
  state_->Wake();
  state_->changed.wait(lock, [this] { return state_->hungUp; });
}

std::vector<TranscriptEntry> Simulator::Transcript() const {
  std::lock_guard lock(state_->mutex);
  return state_->transcript;
}

std::size_t Simulator::TranscriptSize() const {
  std::lock_guard lock(state_->mutex);
  return state_->transcript.size();
}

std::optional<TranscriptEntry> Simulator::WaitFor(
    const std::function<bool(const TranscriptEntry&)>& match, Milliseconds timeout,
    std::size_t from) const {
  std::unique_lock lock(state_->mutex);
  std::optional<TranscriptEntry> found;
  std::size_t next = from;
  auto scan = [&] {
    for (; next < state_->transcript.size(); ++next) {
      if (match(state_->transcript[next])) {
        found = state_->transcript[next];
        return true;
      }
    }
    return false;
  };
  state_->changed.wait_for(lock, timeout, scan);
  return found;
}

bool Simulator::WaitForReceived(std::span<const std::uint8_t> frame, Milliseconds timeout,
                                std::size_t from) const {
  Bytes wanted(frame.begin(), frame.end());
  return WaitFor(
             [&wanted](const TranscriptEntry& entry) {
               return entry.direction == Direction::Received && entry.bytes == wanted;
             },
             timeout, from)
      .has_value();
}

}  // namespace kt450::sim
