#pragma once
// Turns the interlock's replies into records. Each parser checks the reply's
// total length, then its identifier (byte 1), and reads fields at fixed
// offsets; the checksum, start byte and payload-length byte are the serial
// medium's business. Every parser accepts a span of any length: a reply it
// cannot read ends in InterlockReadException (or FormatException for version
// bytes that are not BCD), never in a read outside the span.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/bytes.hpp"
#include "model/date_time.hpp"
#include "model/logger.hpp"
#include "model/records.hpp"

namespace kt450 {

class Parser {
 public:
  // `logger` may be null; it must outlive the parser.
  explicit Parser(ILogger* logger = nullptr) : logger_(logger) {}

  Details ParseDetails(ByteSpan reply) const;
  // A reported major version of 0 is read as 4.17.
  kt450::FirmwareVersion ParseInfo(ByteSpan reply) const;
  kt450::Model ParseModel(ByteSpan reply) const;
  Configuration ParseConfiguration(ByteSpan reply, const FirmwareVersion& firmware) const;
  Alternatives ParseAlternatives(ByteSpan reply) const;
  Conditions ParseConditions(ByteSpan reply, const FirmwareVersion& firmware) const;
  // Invalid PIN digits become 0 and are logged at Error, the digits masked.
  Service ParseService(ByteSpan reply) const;
  Gyroscope ParseGyroscope(ByteSpan reply) const;
  Diagnostics ParseDiagnostics(ByteSpan reply) const;
  static LanguageVersion ParseLanguagePackVersion(ByteSpan reply);
  static bool ParseGetLangResult(ByteSpan reply);

  // Never throw: false (and `status` untouched) for anything but a status
  // frame (0x15) of at least 18 bytes.
  bool TryParseCalibrationStatus(ByteSpan frame, CalibrationStatus& status) const;
  // Never throw: false (and `result` untouched) for anything but a result
  // frame (0x16) of at least 9 bytes.
  bool TryParseCalibrationResult(ByteSpan frame, CalibrationResult& result) const;

  // The unframed event-log stream: a 4-byte size, 10-byte rows, a 4-byte
  // total. Fewer than 8 bytes: ArgumentOutOfRangeException; rows that are not
  // a whole number of 10 bytes: InterlockReadException "Invalid Log Length".
  Log ParseLog(ByteSpan stream) const;

  // 2000 + year; the zero date-time when the parts form no valid date.
  static DateTime ParseBytesAsDate(std::uint8_t year, std::uint8_t month, std::uint8_t day,
                                   std::uint8_t hour, std::uint8_t minute,
                                   std::optional<std::uint8_t> second = std::nullopt);

  static std::string GetWrongLengthMessage(std::string_view parserName, std::string_view expected,
                                           std::size_t actual);
  static std::string GetWrongSignatureMessage(std::string_view parserName,
                                              std::string_view expected, std::uint8_t actual);

 private:
  std::int16_t ParsePincode(ByteSpan digits, std::string_view messageTemplate) const;

  ILogger* logger_;
};

}  // namespace kt450
