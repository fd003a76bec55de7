#include "model/parser.hpp"

#include <algorithm>
#include <span>

#include "model/enum_extensions.hpp"
#include "model/errors.hpp"
#include "model/frames.hpp"
#include "model/log_message.hpp"
#include "model/version.hpp"

namespace kt450 {
namespace {

using EnumExtensions::AsEnum;
using VersionExtensions::GreaterOrEqualTo;

template <typename T>
std::string Joined(std::span<const T> values, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) text += separator;
    text += std::to_string(values[i]);
  }
  return text;
}

void Check(ByteSpan reply, std::string_view parser, const Frames::Reply& shape) {
  if (!shape.Lengths.Contains(reply.size())) {
    throw InterlockReadException(Parser::GetWrongLengthMessage(
        parser, Joined(shape.Lengths.Values(), " or "), reply.size()));
  }
  // Every accepted length is at least 6, so byte 1 exists here.
  if (!shape.Identifiers.Empty() && !shape.Identifiers.Contains(reply[1])) {
    throw InterlockReadException(Parser::GetWrongSignatureMessage(
        parser, Joined(shape.Identifiers.Values(), " OR "), reply[1]));
  }
}

std::uint16_t LittleEndian16(ByteSpan bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

std::uint16_t BigEndian16(ByteSpan bytes, std::size_t offset) {
  return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

bool Bool(std::uint8_t byte) { return byte != 0; }

// The byte's hexadecimal digits read as a decimal number: 0x13 is 13.
std::uint8_t Bcd(std::uint8_t byte) {
  const int high = byte >> 4;
  const int low = byte & 0x0F;
  if (high > 9 || low > 9) {
    constexpr char digits[] = "0123456789abcdef";
    std::string text;
    if (high != 0) text += digits[high];
    text += digits[low];
    throw FormatException("The input string '" + text + "' was not in a correct format.");
  }
  return static_cast<std::uint8_t>(high * 10 + low);
}

std::string AsciiText(ByteSpan bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const std::uint8_t byte : bytes) text += byte > 0x7F ? '?' : static_cast<char>(byte);
  return text;
}

DateTime DateAt(ByteSpan bytes, std::size_t offset, bool withSecond) {
  return Parser::ParseBytesAsDate(
      bytes[offset], bytes[offset + 1], bytes[offset + 2], bytes[offset + 3], bytes[offset + 4],
      withSecond ? std::optional<std::uint8_t>(bytes[offset + 5]) : std::nullopt);
}

// The PIN bytes for a log line. The bytes of a PIN are its digits, so digit
// bytes are masked; only the bytes that are no digit at all, which are what
// made the PIN invalid, are shown.
std::string MaskedPincodeBytes(ByteSpan digits) {
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0) text += ",";
    text += digits[i] <= 9 ? std::string("*") : std::to_string(digits[i]);
  }
  return text;
}

}  // namespace

std::string Parser::GetWrongLengthMessage(std::string_view parserName, std::string_view expected,
                                          std::size_t actual) {
  return "Wrong buffer length for " + std::string(parserName) +
         ", expected: " + std::string(expected) + ", actual: " + std::to_string(actual);
}

std::string Parser::GetWrongSignatureMessage(std::string_view parserName, std::string_view expected,
                                             std::uint8_t actual) {
  return "Wrong id signature for " + std::string(parserName) +
         ", expected: " + std::string(expected) + ", actual: " + std::to_string(actual);
}

DateTime Parser::ParseBytesAsDate(std::uint8_t year, std::uint8_t month, std::uint8_t day,
                                  std::uint8_t hour, std::uint8_t minute,
                                  std::optional<std::uint8_t> second) {
  return DateTime::TryCreate(2000 + year, month, day, hour, minute, second.value_or(0))
      .value_or(DateTime());
}

Details Parser::ParseDetails(ByteSpan reply) const {
  Check(reply, "ParseDetails", Frames::GetDetails.Reply);
  Details details;
  details.Change = AsEnum<kt450::Change>(reply[3], logger_);
  details.ProgramVariant = AsEnum<kt450::ProgramVariant>(reply[4], logger_);
  details.Variant = AsEnum<KT450Variant>(reply[5], logger_);
  details.HandsetSerialNumber = AsciiText(reply.subspan(6, 8));
  details.ControlboxSerialNumber = AsciiText(reply.subspan(14, 8));
  return details;
}

FirmwareVersion Parser::ParseInfo(ByteSpan reply) const {
  Check(reply, "ParseInfo", Frames::GetInfo.Reply);
  FirmwareVersion version;
  version.VersionMajor = Bcd(reply[3]);
  version.VersionMinor = Bcd(reply[4]);
  if (version.VersionMajor == 0) {
    version.VersionMajor = 4;
    version.VersionMinor = 17;
  }
  version.LastServiceDate = DateAt(reply, 5, false);
  version.Density = reply.size() == Frames::InfoWithDensityLength ? LittleEndian16(reply, 10) : 0;
  return version;
}

Model Parser::ParseModel(ByteSpan reply) const {
  Check(reply, "ParseModel", Frames::TypeQuery.Reply);
  return AsEnum<kt450::Model>(reply[3], logger_);
}

Configuration Parser::ParseConfiguration(ByteSpan reply, const FirmwareVersion& firmware) const {
  Check(reply, "ParseConfiguration", Frames::GetConfiguration.Reply);
  Configuration configuration;
  configuration.DataStorage = AsEnum<kt450::DataStorage>(reply[3], logger_);
  configuration.Retest1 = reply[4];
  configuration.Retest2 = reply[5];
  configuration.MultiRetest1 = reply[6];
  configuration.MultiRetest2 = reply[7];
  configuration.FirstBlockingTime = reply[8];
  configuration.SecondBlockingTime = reply[9];
  if (GreaterOrEqualTo(4, 10, firmware.VersionMajor, firmware.VersionMinor)) {
    configuration.EarlyServiceRecall = Bool(reply[10]);
  }
  configuration.StartPeriod = LittleEndian16(reply, 11);
  configuration.RestartPeriod = LittleEndian16(reply, 13);
  configuration.LockOut = Bool(reply[15]);
  configuration.LockOutWarning = reply[16];
  configuration.Circumvention = AsEnum<kt450::Circumvention>(reply[17], logger_);
  configuration.EarlyServiceReset = Bool(reply[19]);
  configuration.OEMVersion = reply[20];
  configuration.CorvaneOption = AsEnum<kt450::CorvaneOption>(reply[21], logger_);
  return configuration;
}

Alternatives Parser::ParseAlternatives(ByteSpan reply) const {
  Check(reply, "ParseAlternatives", Frames::GetAlternatives.Reply);
  Alternatives alternatives;
  alternatives.TestUnit = AsEnum<kt450::TestUnit>(reply[3], logger_);
  alternatives.TestMode = AsEnum<kt450::TestMode>(reply[4], logger_);
  alternatives.AlarmDensity = reply[7];
  alternatives.BlowAmount = AsEnum<kt450::BlowAmount>(reply[8], logger_);
  alternatives.ServiceFix = LittleEndian16(reply, 11);
  return alternatives;
}

Conditions Parser::ParseConditions(ByteSpan reply, const FirmwareVersion& firmware) const {
  Check(reply, "ParseConditions", Frames::GetConditions.Reply);
  const int major = firmware.VersionMajor;
  const int minor = firmware.VersionMinor;
  Conditions conditions;
  conditions.Mode = AsEnum<kt450::Mode>(reply[3], logger_);
  conditions.TimeRetest = reply[4];
  conditions.Bypass = reply[5];
  conditions.NoPower = reply[6];
  conditions.RetestRefuse = reply[7];
  conditions.RetestFail = reply[8];
  conditions.StartFail = reply[9];
  if (GreaterOrEqualTo(4, 13, major, minor)) {
    conditions.CalibrationLevel = AsEnum<kt450::CalibrationLevel>(reply[10], logger_);
  }
  if (GreaterOrEqualTo(4, 16, major, minor)) {
    conditions.TimeRetest2 = reply[11];
    conditions.AllowedTimeBlock = Bool(reply[12]);
    conditions.Gprs = Bool(reply[13]);
  }
  if (GreaterOrEqualTo(4, 18, major, minor)) {
    conditions.RetestRequiredAfterEngineIsTurnedOff = Bool(reply[14]);
    conditions.NeedBreathTestDuringOverridePeriod = Bool(reply[15]);
  }
  return conditions;
}

std::int16_t Parser::ParsePincode(ByteSpan digits, std::string_view messageTemplate) const {
  // Tested on the full sum: cut to 16 bits first, corrupt digits such as
  // 70,0,0,0 would wrap into a plausible PIN.
  const int value = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
  if (value < 0 || value > 9999) {
    LogMessage(logger_, LogLevel::Error, messageTemplate, MaskedPincodeBytes(digits));
    return 0;
  }
  return static_cast<std::int16_t>(value);
}

Service Parser::ParseService(ByteSpan reply) const {
  Check(reply, "ParseService", Frames::GetLastService.Reply);
  Service service;
  service.ServiceTime = DateAt(reply, 3, false);
  service.OverridePincodeActive = Bool(reply[9]);
  service.OverridePincodeTime = LittleEndian16(reply, 10);
  service.Pincode = ParsePincode(reply.subspan(12, 4),
                                 "Invalid pincode in lock. Reinterpreting it as 0. {Buffer}");
  if (reply.size() == Frames::ServiceWithEnginePincodeLength) {
    service.EnginePincodeActive = Bool(reply[16]);
    service.EnginePincode = ParsePincode(
        reply.subspan(17, 4), "Invalid engine pincode in lock. Reinterpreting it as 0. {Buffer}");
  }
  return service;
}

Gyroscope Parser::ParseGyroscope(ByteSpan reply) const {
  Check(reply, "ParseGyroscope", Frames::GetGyroscope.Reply);
  Gyroscope gyroscope;
  gyroscope.Sensitivity = AsEnum<GyroscopeSensitivity>(reply[3], logger_);
  return gyroscope;
}

Diagnostics Parser::ParseDiagnostics(ByteSpan reply) const {
  Check(reply, "ParseDiagnostics", Frames::GetDiagnostics.Reply);
  Diagnostics diagnostics;
  diagnostics.Variant = AsEnum<KT450Variant>(reply[3], logger_);
  diagnostics.CBVat = LittleEndian16(reply, 4);
  diagnostics.DateTime = DateAt(reply, 6, true);
  diagnostics.GSensorData = LittleEndian16(reply, 12);
  diagnostics.ReadACC = reply[14];
  diagnostics.ReadTacho = reply[15];
  diagnostics.ReadEmPort = reply[16];
  diagnostics.CBTemper = LittleEndian16(reply, 17);
  diagnostics.HSVat = LittleEndian16(reply, 19);
  diagnostics.RetestRefuse = reply[21];
  diagnostics.RetestFail = reply[22];
  diagnostics.StarterTestFail = reply[23];
  diagnostics.StartWithoutApproved = reply[24];
  diagnostics.NoPower = reply[25];
  diagnostics.MemoryUsage = reply[26];
  return diagnostics;
}

LanguageVersion Parser::ParseLanguagePackVersion(ByteSpan reply) {
  Check(reply, "ParseLanguagePackVersion", Frames::GetLanguageVersion.Reply);
  LanguageVersion version;
  version.VersionMajor = Bcd(reply[3]);
  version.VersionMinor = Bcd(reply[4]);
  return version;
}

bool Parser::ParseGetLangResult(ByteSpan reply) {
  Check(reply, "ParseGetLangResult", Frames::GetLanguageResult.Reply);
  return reply[3] != 0;
}

bool Parser::TryParseCalibrationStatus(ByteSpan frame, CalibrationStatus& status) const {
  if (frame.size() < Frames::CalibrationStatus.ShortestLength ||
      frame[1] != Frames::CalibrationStatus.Identifier) {
    return false;
  }
  using namespace CalibrationEnums;
  status.WorkingStatus = AsEnum<WorkingStatus>(frame[3], logger_);
  status.WorkingMode = AsEnum<WorkingMode>(frame[4], logger_);
  status.WorkingLock = AsEnum<WorkingLock>(frame[5], logger_);
  status.ControlCommand = AsEnum<ControlCommand>(frame[6], logger_);
  status.WarningAlarm = AsEnum<WarningAlarm>(frame[7], logger_);
  status.HandsetInputVoltage = frame[8];
  status.HandsetTemperature = frame[9];
  status.ResetRefuse = frame[10];
  status.RetestFail = frame[11];
  status.StarterTestFail = frame[12];
  status.CorvaneOption = frame[13];
  status.GprsRetest = frame[14];
  status.ForceOverride = frame[15];
  status.EmergencyHeat = frame[16];
  status.BlockingMode = frame[17];
  return true;
}

bool Parser::TryParseCalibrationResult(ByteSpan frame, CalibrationResult& result) const {
  if (frame.size() < Frames::CalibrationResult.ShortestLength ||
      frame[1] != Frames::CalibrationResult.Identifier) {
    return false;
  }
  result.Density = BigEndian16(frame, 3);
  result.Phase = static_cast<CalibrationPhase>(BigEndian16(frame, 5));
  result.WorkingMode = AsEnum<CalibrationEnums::WorkingMode>(frame[7], logger_);
  result.AlarmStatus = AsEnum<CalibrationEnums::AlarmStatus>(frame[8], logger_);
  return true;
}

Log Parser::ParseLog(ByteSpan stream) const {
  constexpr std::size_t RowSize = Frames::LogRowLength;
  if (stream.size() < Frames::LogSizeLength + Frames::LogTotalLength) {
    throw ArgumentOutOfRangeException();
  }
  const std::uint32_t total = LittleEndian32(stream.last(Frames::LogTotalLength));
  const auto rowBytes = stream.subspan(
      Frames::LogSizeLength, stream.size() - Frames::LogSizeLength - Frames::LogTotalLength);
  if (rowBytes.size() % RowSize != 0) throw InterlockReadException("Invalid Log Length");

  std::vector<Log::Row> rows;
  std::vector<std::vector<std::int32_t>> rawData;
  rows.reserve(rowBytes.size() / RowSize);
  rawData.reserve(rowBytes.size() / RowSize);
  // Unsigned, so that a long log wraps like the interlock's 32-bit total
  // instead of overflowing.
  std::uint32_t sum = 0;
  for (std::size_t offset = 0; offset < rowBytes.size(); offset += RowSize) {
    const auto bytes = rowBytes.subspan(offset, RowSize);
    std::uint32_t rowSum = 0;
    for (std::size_t i = 0; i < 9; ++i) rowSum += bytes[i];
    Log::Row row;
    row.Timestamp = DateAt(bytes, 0, true);
    row.EventType = AsEnum<LogEvent>(bytes[6], logger_);
    row.Data1 = bytes[7];
    row.Data2 = bytes[8];
    row.IsValid = bytes[9] == (rowSum & 0xFF);
    rows.push_back(row);
    rawData.emplace_back(bytes.begin(), bytes.end());
    sum += rowSum;
  }
  return Log(std::move(rows), sum == total, std::move(rawData));
}

}  // namespace kt450
