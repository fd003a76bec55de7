#include "sim/control.hpp"

#include <charconv>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace kt450::sim {
namespace {

constexpr std::size_t kTranscriptBytesShown = 256;
constexpr Milliseconds kDefaultWait{5000};

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t start = line.find_first_not_of(" \t\r\n", at);
    if (start == std::string_view::npos) break;
    std::size_t end = line.find_first_of(" \t\r\n", start);
    if (end == std::string_view::npos) end = line.size();
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  return words;
}

std::string Join(std::span<const std::string_view> words) {
  std::string text;
  for (std::string_view word : words) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

template <typename T>
std::optional<T> Number(std::string_view text, long long low, long long high) {
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
    return std::nullopt;
  return static_cast<T>(value);
}

std::optional<std::uint8_t> Byte(std::string_view text) {
  return Number<std::uint8_t>(text, 0, 255);
}
std::optional<std::uint16_t> Word(std::string_view text) {
  return Number<std::uint16_t>(text, 0, 65535);
}
std::optional<Milliseconds> Duration(std::string_view text) {
  auto value = Number<long long>(text, 0, 24LL * 3600 * 1000);
  if (!value) return std::nullopt;
  return Milliseconds(*value);
}

// "4.18": major and minor as decimal numbers of two digits at most.
std::optional<std::pair<std::uint8_t, std::uint8_t>> Version(std::string_view text) {
  std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto major = Number<std::uint8_t>(text.substr(0, dot), 0, 99);
  auto minor = Number<std::uint8_t>(text.substr(dot + 1), 0, 99);
  if (!major || !minor) return std::nullopt;
  return std::pair{*major, *minor};
}

std::optional<std::uint8_t> Unit(std::string_view text) {
  if (text == "controlbox") return kControlbox;
  if (text == "handset") return kHandset;
  return Byte(text);
}

std::optional<std::uint8_t> Model(std::string_view text) {
  if (text == "fnd") return kModelFnd;
  if (text == "oled") return kModelOled;
  if (text == "unknown") return kModelUnknown;
  return Byte(text);
}

std::optional<bool> Form(std::string_view text) {
  if (text == "long") return true;
  if (text == "short") return false;
  return std::nullopt;
}

std::optional<bool> LineSpeed(std::string_view text) {
  if (text == "115200") return true;
  if (text == "instant") return false;
  return std::nullopt;
}

// Rows of nine bytes each (time, event, two data bytes); the check byte is
// the simulator's to add.
std::optional<std::vector<LogRow>> LogRows(std::string_view text) {
  auto bytes = ParseHex(text);
  if (!bytes || bytes->size() % 9 != 0) return std::nullopt;
  std::vector<LogRow> rows;
  for (std::size_t at = 0; at < bytes->size(); at += 9) {
    const std::uint8_t* b = bytes->data() + at;
    rows.push_back(LogRow{DateBytes{b[0], b[1], b[2], b[3], b[4], b[5]}, b[6], b[7], b[8]});
  }
  return rows;
}

std::optional<std::vector<CalibrationStep>> CalibrationSteps(std::string_view text, int statuses) {
  std::vector<CalibrationStep> steps;
  for (std::string_view word : Words(text)) {
    auto density = Word(word);
    if (!density) return std::nullopt;
    std::uint16_t phase = static_cast<std::uint16_t>(steps.size() + 1);
    steps.push_back(CalibrationStep{statuses, *density, phase, 8, 0});
  }
  if (steps.empty()) return std::nullopt;
  return steps;
}

template <typename Record>
bool SetRecord(Record& record, std::optional<Record> (*decode)(std::span<const std::uint8_t>),
               std::string_view text) {
  auto bytes = ParseHex(text);
  if (!bytes) return false;
  auto decoded = decode(*bytes);
  if (!decoded) return false;
  record = *decoded;
  return true;
}

// Applies a setting; false when the value does not fit it.
using Setter = bool (*)(Config&, std::string_view);

struct Setting {
  std::string_view name;
  std::string_view value;
  std::string_view meaning;
  Setter apply;
};

template <typename T, typename Parse>
bool Assign(T& target, Parse parse, std::string_view text) {
  auto value = parse(text);
  if (!value) return false;
  target = *value;
  return true;
}

constexpr Setting kSettings[] = {
    {"unit", "controlbox|handset|N", "the unit on the serial line",
     [](Config& c, std::string_view v) { return Assign(c.identity.unit, Unit, v); }},
    {"model", "fnd|oled|unknown|N", "the model answered to the type query",
     [](Config& c, std::string_view v) { return Assign(c.identity.model, Model, v); }},
    {"firmware", "MAJOR.MINOR", "the firmware version (decimal, sent BCD-coded)",
     [](Config& c, std::string_view v) {
       auto version = Version(v);
       if (!version) return false;
       c.identity.firmwareMajor = version->first;
       c.identity.firmwareMinor = version->second;
       return true;
     }},
    {"handset-serial", "TEXT", "the handset's serial number (8 bytes)",
     [](Config& c, std::string_view v) {
       c.identity.handsetSerial = std::string(v);
       return v.size() <= 8;
     }},
    {"controlbox-serial", "TEXT", "the control box's serial number (8 bytes)",
     [](Config& c, std::string_view v) {
       c.identity.controlboxSerial = std::string(v);
       return v.size() <= 8;
     }},
    {"program-variant", "N", "the program variant byte",
     [](Config& c, std::string_view v) { return Assign(c.identity.programVariant, Byte, v); }},
    {"change", "N", "the change byte of the details",
     [](Config& c, std::string_view v) { return Assign(c.identity.change, Byte, v); }},
    {"density", "N", "the density of the long info reply",
     [](Config& c, std::string_view v) { return Assign(c.identity.density, Word, v); }},
    {"details-form", "short|long", "details reply of 24 or 26 bytes",
     [](Config& c, std::string_view v) { return Assign(c.forms.longDetails, Form, v); }},
    {"info-form", "short|long", "info reply of 12 or 14 bytes",
     [](Config& c, std::string_view v) { return Assign(c.forms.longInfo, Form, v); }},
    {"service-form", "short|long", "last-service reply of 18 or 23 bytes",
     [](Config& c, std::string_view v) { return Assign(c.forms.longService, Form, v); }},
    {"details-id", "N", "the identifier of the details reply (96 or 187)",
     [](Config& c, std::string_view v) { return Assign(c.detailsIdentifier, Byte, v); }},
    {"busy", "MS", "how long the interlock does not answer after a write",
     [](Config& c, std::string_view v) { return Assign(c.timing.busyAfterWrite, Duration, v); }},
    {"reboot", "MS", "how long the line stays quiet after a reboot or an upload",
     [](Config& c, std::string_view v) { return Assign(c.timing.rebootQuiet, Duration, v); }},
    {"line-speed", "instant|115200", "bytes at the terminal's pace, or at 11,520 bytes/s both ways",
     [](Config& c, std::string_view v) { return Assign(c.timing.lineSpeed, LineSpeed, v); }},
    {"calibration-interval", "MS", "time between calibration frames",
     [](Config& c, std::string_view v) {
       return Assign(c.timing.calibrationInterval, Duration, v);
     }},
    {"calibration-statuses", "N", "status frames before each calibration result",
     [](Config& c, std::string_view v) {
       auto count = Number<int>(v, 0, 1000);
       if (!count) return false;
       for (CalibrationStep& step : c.calibration) step.statuses = *count;
       return true;
     }},
    {"calibration", "DENSITY...", "one result density per phase, phases numbered from 1",
     [](Config& c, std::string_view v) {
       int statuses = c.calibration.empty() ? 3 : c.calibration.front().statuses;
       return Assign(
           c.calibration, [statuses](std::string_view t) { return CalibrationSteps(t, statuses); },
           v);
     }},
    {"banner", "TEXT", "the boot loader's banner line (CR LF is added)",
     [](Config& c, std::string_view v) {
       c.bootBanner = std::string(v) + "\r\n";
       return true;
     }},
    {"banner-repeat", "MS", "how often the boot loader repeats its banner (0: once)",
     [](Config& c, std::string_view v) { return Assign(c.timing.bannerRepeat, Duration, v); }},
    {"firmware-after-upload", "MAJOR.MINOR", "the firmware version an uploaded image brings",
     [](Config& c, std::string_view v) { return Assign(c.firmwareAfterUpload, Version, v); }},
    {"program-variant-after-upload", "N", "the program variant byte an uploaded image leaves",
     [](Config& c, std::string_view v) { return Assign(c.programVariantAfterUpload, Byte, v); }},
    {"language-result", "N", "the byte answered to the language-result query",
     [](Config& c, std::string_view v) { return Assign(c.languageResult, Byte, v); }},
    {"log", "HEX", "the event log, rows of 9 bytes (time, event, data1, data2)",
     [](Config& c, std::string_view v) { return Assign(c.log, LogRows, v); }},
    {"configuration", "HEX", "the configuration reply's 19 payload bytes",
     [](Config& c, std::string_view v) {
       return SetRecord(c.configuration, DecodeConfiguration, v);
     }},
    {"conditions", "HEX", "the conditions reply's 40 payload bytes",
     [](Config& c, std::string_view v) { return SetRecord(c.conditions, DecodeConditions, v); }},
    {"options", "HEX", "the options reply's 10 payload bytes",
     [](Config& c, std::string_view v) { return SetRecord(c.options, DecodeOptions, v); }},
    {"gyroscope", "HEX", "the gyroscope reply's 5 payload bytes",
     [](Config& c, std::string_view v) { return SetRecord(c.gyroscope, DecodeGyroscope, v); }},
    {"service", "HEX", "the long last-service reply's 18 payload bytes",
     [](Config& c, std::string_view v) { return SetRecord(c.lastService, DecodeService, v); }},
    {"diagnostics", "HEX",
     "the diagnostics reply's 24 payload bytes (the first, the unit, is ignored)",
     [](Config& c, std::string_view v) { return SetRecord(c.diagnostics, DecodeDiagnostics, v); }},
    {"language", "HEX", "the language-version reply's 2 payload bytes",
     [](Config& c, std::string_view v) {
       return SetRecord(c.languageVersion, DecodeLanguageVersion, v);
     }},
};

std::string Error(std::string_view message) { return "error: " + std::string(message) + "\n"; }

}  // namespace

std::string HelpText() {
  std::ostringstream text;
  text << "usage: kt450-sim [options]\n"
          "\n"
          "A simulated KT450 interlock on a pseudo-terminal. Prints the path of its\n"
          "port as the first line, then answers on it until SIGINT, SIGTERM, the\n"
          "command \"quit\" or the end of standard input. Point the service at it\n"
          "with KT450_SERIAL_PORTS=<path>.\n"
          "\n"
          "options:\n"
          "  --NAME VALUE   any setting below, applied before the port opens\n"
          "  --boot-loader  start in the boot loader, as an interlock whose update failed\n"
          "  --help         this text\n"
          "\n"
          "commands (one a line on standard input; each answers with its output,\n"
          "then a line \"ok\" or \"error: <message>\"; HEX is bytes in hexadecimal,\n"
          "written without blanks where more arguments follow):\n"
          "  fault silent|bad-checksum|wrong-length|short-frame|wrong-id [once]\n"
          "                      every reply (or only the next one) unanswered, with a\n"
          "                      wrong checksum, one payload byte more or fewer, or the\n"
          "                      identifier one higher (checksum valid)\n"
          "  fault delay MS [once]   replies come MS late\n"
          "  fault junk [HEX] [ahead MS] [once]\n"
          "                      bytes before each reply (default 55 AA 00), MS ahead\n"
          "                      of it when given\n"
          "  fault chatter [HEX [MS]] send HEX every MS (default 5A A5 00 FF 7E, 100)\n"
          "  fault hang-up       close the line; the simulator answers no more\n"
          "  fault clear         end every fault and the chatter\n"
          "  set NAME VALUE      change a setting (below)\n"
          "  state               the identity and every record's payload in hex\n"
          "  transcript [FROM]   entries from index FROM: index, milliseconds since\n"
          "                      start, rx|tx, kind, note, bytes in hex (tab-separated)\n"
          "  mark                the number of transcript entries so far\n"
          "  wait HEX [MS [FROM]]  wait up to MS (default 5000) until the frame HEX has\n"
          "                      been received, at transcript index FROM or later\n"
          "  help                this text\n"
          "  quit                stop\n"
          "\n"
          "settings:\n";
  for (const Setting& setting : kSettings) {
    std::string head = "  " + std::string(setting.name) + " " + std::string(setting.value);
    if (head.size() < 40) head.resize(40, ' ');
    text << head << " " << setting.meaning << "\n";
  }
  return text.str();
}

std::string ApplySetting(Config& config, std::string_view name, std::string_view value) {
  for (const Setting& setting : kSettings) {
    if (setting.name != name) continue;
    Config changed = config;
    if (!setting.apply(changed, value)) {
      return "invalid value '" + std::string(value) + "' for " + std::string(name);
    }
    config = std::move(changed);
    return "";
  }
  return "unknown setting '" + std::string(name) + "'";
}

ProgramOptions ParseProgramOptions(std::span<const std::string_view> arguments) {
  ProgramOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      options.help = true;
      continue;
    }
    if (argument == "--boot-loader") {
      options.config.startInBootLoader = true;
      continue;
    }
    if (!argument.starts_with("--"))
      throw std::invalid_argument("unexpected argument '" + std::string(argument) + "'");
    if (i + 1 >= arguments.size())
      throw std::invalid_argument("missing value for " + std::string(argument));
    std::string error = ApplySetting(options.config, argument.substr(2), arguments[++i]);
    if (!error.empty()) throw std::invalid_argument(error);
  }
  return options;
}

std::string ControlSession::Execute(std::string_view line) {
  std::vector<std::string_view> words = Words(line);
  if (words.empty()) return "";
  std::string_view command = words.front();
  std::span<const std::string_view> rest(words.begin() + 1, words.end());
  if (command == "fault") return Fault(rest);
  if (command == "set") return Set(rest);
  if (command == "state") return State() + "ok\n";
  if (command == "transcript") return Transcript(rest);
  if (command == "mark") return std::to_string(simulator_.TranscriptSize()) + "\nok\n";
  if (command == "wait") return Wait(rest);
  if (command == "help") return HelpText() + "ok\n";
  if (command == "quit") {
    quit_ = true;
    return "ok\n";
  }
  return Error("unknown command '" + std::string(command) + "'");
}

std::string ControlSession::Fault(std::span<const std::string_view> words) {
  if (words.empty()) return Error("fault needs a kind");
  std::string_view kind = words.front();
  std::vector<std::string_view> args(words.begin() + 1, words.end());
  bool once = !args.empty() && args.back() == "once";
  if (once) args.pop_back();

  if (kind == "clear" || kind == "hang-up") {
    if (!args.empty() || once) return Error("fault " + std::string(kind) + " takes no arguments");
    if (kind == "clear") {
      simulator_.ClearFaults();
    } else {
      simulator_.HangUp();
    }
    return "ok\n";
  }
  if (kind == "chatter") {
    if (once || args.size() > 2) return Error("usage: fault chatter [HEX [MS]]");
    Bytes chunk{0x5A, 0xA5, 0x00, 0xFF, 0x7E};
    Milliseconds interval{100};
    if (!args.empty()) {
      auto bytes = ParseHex(args[0]);
      if (!bytes || bytes->empty()) return Error("invalid bytes '" + std::string(args[0]) + "'");
      chunk = *bytes;
    }
    if (args.size() == 2) {
      auto value = Duration(args[1]);
      if (!value || value->count() == 0)
        return Error("invalid interval '" + std::string(args[1]) + "'");
      interval = *value;
    }
    simulator_.StartChatter(chunk, interval);
    return "ok\n";
  }

  ReplyFault fault;
  fault.once = once;
  if (kind == "silent") {
    fault.kind = Fault::Silent;
  } else if (kind == "bad-checksum") {
    fault.kind = Fault::BadChecksum;
  } else if (kind == "wrong-length") {
    fault.kind = Fault::WrongLength;
  } else if (kind == "short-frame") {
    fault.kind = Fault::ShortFrame;
  } else if (kind == "wrong-id") {
    fault.kind = Fault::WrongIdentifier;
  } else if (kind == "delay") {
    fault.kind = Fault::Delay;
    if (args.size() != 1) return Error("usage: fault delay MS [once]");
    auto value = Duration(args[0]);
    if (!value) return Error("invalid delay '" + std::string(args[0]) + "'");
    fault.delay = *value;
    args.clear();
  } else if (kind == "junk") {
    fault.kind = Fault::Junk;
    // "ahead MS": the junk goes MS before the reply, so it arrives on its own.
    if (args.size() >= 2 && args[args.size() - 2] == "ahead") {
      auto lead = Duration(args.back());
      if (!lead) return Error("invalid time '" + std::string(args.back()) + "'");
      fault.delay = *lead;
      args.resize(args.size() - 2);
    }
    if (!args.empty()) {
      auto bytes = ParseHex(Join(args));
      if (!bytes || bytes->empty()) return Error("invalid bytes '" + Join(args) + "'");
      fault.junk = *bytes;
      args.clear();
    }
  } else {
    return Error("unknown fault '" + std::string(kind) + "'");
  }
  if (!args.empty()) return Error("unexpected arguments to fault " + std::string(kind));
  simulator_.AddFault(fault);
  return "ok\n";
}

std::string ControlSession::Set(std::span<const std::string_view> words) {
  if (words.size() < 2) return Error("usage: set NAME VALUE");
  std::string value = Join(words.subspan(1));
  std::string error;
  simulator_.Change([&](Config& config) { error = ApplySetting(config, words.front(), value); });
  return error.empty() ? "ok\n" : Error(error);
}

std::string ControlSession::State() const {
  Config config = simulator_.Snapshot();
  const Identity& id = config.identity;
  std::ostringstream text;
  text << "unit " << int{id.unit} << "\n"
       << "model " << int{id.model} << "\n"
       << "firmware " << int{id.firmwareMajor} << "." << int{id.firmwareMinor} << "\n"
       << "details " << ToHex(DetailsPayload(id, config.forms.longDetails)) << "\n"
       << "info " << ToHex(InfoPayload(id, config.forms.longInfo)) << "\n"
       << "configuration " << ToHex(EncodePayload(config.configuration)) << "\n"
       << "conditions " << ToHex(EncodePayload(config.conditions)) << "\n"
       << "options " << ToHex(EncodePayload(config.options)) << "\n"
       << "gyroscope " << ToHex(EncodePayload(config.gyroscope)) << "\n"
       << "service " << ToHex(EncodePayload(config.lastService, true)) << "\n"
       << "diagnostics " << ToHex(EncodePayload(config.diagnostics, id.unit)) << "\n"
       << "language " << ToHex(EncodePayload(config.languageVersion)) << "\n"
       << "log-rows " << config.log.size() << "\n"
       << "firmware-image " << config.firmwareImage.size() << "\n"
       << "language-pack " << config.languagePack.size() << "\n";
  return text.str();
}

std::string ControlSession::Transcript(std::span<const std::string_view> words) const {
  std::size_t from = 0;
  if (!words.empty()) {
    auto value = Number<std::size_t>(words.front(), 0, 1LL << 40);
    if (!value || words.size() > 1) return Error("usage: transcript [FROM]");
    from = *value;
  }
  std::vector<TranscriptEntry> entries = simulator_.Transcript();
  std::ostringstream text;
  for (std::size_t i = from; i < entries.size(); ++i) {
    const TranscriptEntry& entry = entries[i];
    auto ms = std::chrono::duration_cast<Milliseconds>(entry.time - origin_).count();
    std::span<const std::uint8_t> shown(entry.bytes);
    text << i << '\t' << ms << '\t' << ToString(entry.direction) << '\t' << ToString(entry.kind)
         << '\t' << entry.note << '\t'
         << ToHex(shown.first(std::min(shown.size(), kTranscriptBytesShown)));
    if (shown.size() > kTranscriptBytesShown) text << " ... (" << shown.size() << " bytes)";
    text << '\n';
  }
  return text.str() + "ok\n";
}

std::string ControlSession::Wait(std::span<const std::string_view> words) const {
  if (words.empty() || words.size() > 3) return Error("usage: wait HEX [MS [FROM]]");
  auto frame = ParseHex(words[0]);
  if (!frame || frame->empty()) return Error("invalid bytes '" + std::string(words[0]) + "'");
  Milliseconds timeout = kDefaultWait;
  std::size_t from = 0;
  if (words.size() >= 2) {
    auto value = Duration(words[1]);
    if (!value) return Error("invalid time '" + std::string(words[1]) + "'");
    timeout = *value;
  }
  if (words.size() == 3) {
    auto value = Number<std::size_t>(words[2], 0, 1LL << 40);
    if (!value) return Error("invalid index '" + std::string(words[2]) + "'");
    from = *value;
  }
  return simulator_.WaitForReceived(*frame, timeout, from) ? "ok\n" : Error("timeout");
}

}  // namespace kt450::sim
