// Feeds arbitrary bytes to every reply parser and to the checksum test. A
// parser may only return its record or raise one of its documented errors;
// anything else (a crash, an out-of-bounds read, undefined behaviour, an
// undocumented error) is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "model/checksum.hpp"
#include "model/errors.hpp"
#include "model/parser.hpp"
#include "model/to_string.hpp"

namespace {

using namespace kt450;

// A logger that formats everything it is given, so that the parsers' log
// paths run too.
class SinkLogger : public ILogger {
 public:
  std::string_view Name() const override { return "fuzz"; }
  bool IsEnabled(LogLevel) const override { return true; }
  void Write(LogLevel, int, std::string_view messageTemplate, std::span<const std::string> values,
             const std::exception*) override {
    for (const auto& value : values) length_ += value.size();
    length_ += messageTemplate.size();
  }

 private:
  std::size_t length_ = 0;
};

void Require(bool condition) {
  if (!condition) std::abort();
}

template <typename Parse>
void ReadReply(Parse parse) {
  try {
    const auto record = parse();
    Require(!ToString(record).empty());
  } catch (const InterlockReadException&) {
  } catch (const FormatException&) {
  }
}

FirmwareVersion Firmware(std::uint8_t major, std::uint8_t minor) {
  FirmwareVersion version;
  version.VersionMajor = major;
  version.VersionMinor = minor;
  return version;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteSpan input(data, size);
  SinkLogger logger;
  const Parser parser(&logger);

  ReadReply([&] { return parser.ParseDetails(input); });
  ReadReply([&] { return parser.ParseInfo(input); });
  ReadReply([&] { return parser.ParseModel(input); });
  ReadReply([&] { return parser.ParseAlternatives(input); });
  ReadReply([&] { return parser.ParseService(input); });
  ReadReply([&] { return parser.ParseGyroscope(input); });
  ReadReply([&] { return parser.ParseDiagnostics(input); });
  ReadReply([&] { return Parser::ParseLanguagePackVersion(input); });
  ReadReply([&] { return Parser::ParseGetLangResult(input); });
  for (const auto& firmware :
       {Firmware(4, 9), Firmware(4, 13), Firmware(4, 16), Firmware(4, 18), Firmware(4, 83)}) {
    ReadReply([&] { return parser.ParseConfiguration(input, firmware); });
    ReadReply([&] { return parser.ParseConditions(input, firmware); });
  }

  CalibrationStatus status;
  if (parser.TryParseCalibrationStatus(input, status)) Require(size >= 18 && data[1] == 0x15);
  CalibrationResult result;
  if (parser.TryParseCalibrationResult(input, result)) Require(size >= 9 && data[1] == 0x16);

  try {
    const Log log = parser.ParseLog(input);
    Require(size >= 8 && log.Rows && log.Rows->size() == (size - 8) / 10 &&
            log.RawData.size() == log.Rows->size());
    for (const auto& row : *log.Rows) Require(!ToString(row).empty());
  } catch (const InterlockReadException&) {
    Require(size >= 8 && (size - 8) % 10 != 0);
  } catch (const ArgumentOutOfRangeException&) {
    Require(size < 8);
  }

  const bool complete = ChecksumHelper::IsModbusChecksumComplete(input);
  Require(!complete || size >= 3);
  Require(ChecksumHelper::IsModbusChecksumComplete(ChecksumHelper::AppendChecksum(input)) ==
          (size >= 1));
  return 0;
}
