#include "model/buffers.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>

#include "model/checksum.hpp"
#include "model/errors.hpp"
#include "model/frames.hpp"
#include "model/saturating.hpp"
#include "model/version.hpp"

namespace kt450::Buffers {
namespace {

using ChecksumHelper::AppendChecksum;

std::uint8_t Byte(bool value) { return value ? 1 : 0; }

template <typename E>
std::uint8_t Byte(E value) {
  return static_cast<std::uint8_t>(value);
}

std::uint8_t Low(std::uint16_t value) { return static_cast<std::uint8_t>(value & 0xFF); }
std::uint8_t High(std::uint16_t value) { return static_cast<std::uint8_t>(value >> 8); }

std::uint8_t OptionalByte(std::optional<bool> value) {
  return value ? Byte(*value) : std::uint8_t{0xFF};
}

void AppendLittleEndian32(Bytes& frame, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    frame.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// The frame's start byte, identifier and payload length.
Bytes Header(const Frames::Request& request) {
  return Bytes{Frames::StartByte, request.Identifier, request.PayloadLength};
}

Bytes Closed(const Frames::Request& request, std::initializer_list<std::uint8_t> payload) {
  Bytes frame = Header(request);
  frame.insert(frame.end(), payload.begin(), payload.end());
  return AppendChecksum(frame);
}

std::uint8_t YearOfCentury(const DateTime& time) {
  return static_cast<std::uint8_t>(time.Year() % 100);
}

}  // namespace

const Bytes& GetDetailsFrame() {
  static const Bytes frame = Closed(Frames::GetDetails.Request, {0x01});
  return frame;
}
const Bytes& GetInfoFrame() {
  static const Bytes frame = Closed(Frames::GetInfo.Request, {});
  return frame;
}
const Bytes& TypeQueryFrame() {
  static const Bytes frame = Closed(Frames::TypeQuery.Request, {});
  return frame;
}
const Bytes& RebootFrame() {
  static const Bytes frame = Closed(Frames::Reboot, {});
  return frame;
}
const Bytes& GetConfigurationFrame() {
  static const Bytes frame = Closed(Frames::GetConfiguration.Request, {});
  return frame;
}
const Bytes& GetConditionsFrame() {
  static const Bytes frame = Closed(Frames::GetConditions.Request, {});
  return frame;
}
const Bytes& GetAlternativesFrame() {
  static const Bytes frame = Closed(Frames::GetAlternatives.Request, {});
  return frame;
}
const Bytes& GetLastServiceFrame() {
  static const Bytes frame = Closed(Frames::GetLastService.Request, {});
  return frame;
}
const Bytes& GetGyroscopeFrame() {
  static const Bytes frame = Closed(Frames::GetGyroscope.Request, {});
  return frame;
}
const Bytes& ReadLogFrame() {
  static const Bytes frame = Closed(Frames::ReadLog, {0x02, 0x00, 0x00, 0x00, 0x00});
  return frame;
}
const Bytes& DeleteLogFrame() {
  static const Bytes frame = Closed(Frames::DeleteLog, {});
  return frame;
}
const Bytes& EnterBootLoaderFrame() {
  static const Bytes frame = Closed(Frames::EnterBootLoader, {});
  return frame;
}
const Bytes& GetLanguageResultFrame() {
  static const Bytes frame = Closed(Frames::GetLanguageResult.Request, {});
  return frame;
}
const Bytes& LanguageVersionQuery() {
  static const Bytes frame = Header(Frames::GetLanguageVersion.Request);
  return frame;
}

Bytes GetDiagnosticsCommand(bool shouldBuzz, bool shouldRelay) {
  return Closed(Frames::GetDiagnostics.Request, {0x01, Byte(shouldBuzz), Byte(shouldRelay)});
}

bool TryGetTypeCommand(std::uint8_t major, std::uint8_t minor, KT450Variant unit, Bytes& command) {
  if (unit == KT450Variant::Handset && VersionExtensions::GreaterOrEqualTo(4, 11, major, minor)) {
    command = TypeQueryFrame();
    return true;
  }
  command.clear();
  return false;
}

Bytes GetSetTimeBuffer(const DateTime& time) {
  return Closed(
      Frames::SetTime,
      {YearOfCentury(time), static_cast<std::uint8_t>(time.Month()),
       static_cast<std::uint8_t>(time.Day()), static_cast<std::uint8_t>(time.Hour()),
       static_cast<std::uint8_t>(time.Minute()), static_cast<std::uint8_t>(time.Second())});
}

Bytes GetSetDetailsCommand(std::string_view handsetSerialNumber,
                           std::string_view controlboxSerialNumber, ProgramVariant programVariant,
                           Change change) {
  // Strings hold UTF-8 already, so their size is the encoded length.
  if (handsetSerialNumber.size() != 8) {
    throw InterlockStateException("Handset serial number is not 8 characters");
  }
  if (controlboxSerialNumber.size() != 8) {
    throw InterlockStateException("Control box serial number is not 8 characters");
  }
  Bytes frame = Header(Frames::SetDetails);
  frame.insert(frame.end(), {Byte(change), Byte(programVariant), 0x02});
  frame.insert(frame.end(), handsetSerialNumber.begin(), handsetSerialNumber.end());
  frame.insert(frame.end(), controlboxSerialNumber.begin(), controlboxSerialNumber.end());
  return AppendChecksum(frame);
}

Bytes GetSetAlternativesCommand(const SetAlternativesCommand& command) {
  const std::uint16_t serviceFix = command.ServiceFix.value();
  return Closed(Frames::SetAlternatives,
                {Byte(command.TestUnit.value()), Byte(command.TestMode.value()), 0x00, 0x19,
                 command.AlarmDensity.value(), Byte(command.BlowAmount.value()), 0x00, 0x00,
                 Low(serviceFix), High(serviceFix)});
}

Bytes GetSetConfigurationCommand(const SetConfigurationCommand& command) {
  const std::uint16_t startPeriod = command.StartPeriod.value();
  const std::uint16_t restartPeriod = command.RestartPeriod.value();
  return Closed(
      Frames::SetConfiguration,
      {Byte(command.DataStorage.value()), command.Retest1.value(), command.Retest2.value(),
       command.MultiRetest1.value(), command.MultiRetest2.value(),
       command.FirstBlockingTime.value(), command.SecondBlockingTime.value(),
       Byte(command.EarlyServiceRecall.value_or(false)), Low(startPeriod), High(startPeriod),
       Low(restartPeriod), High(restartPeriod), Byte(command.LockOut.value()),
       command.LockOutWarning.value(), Byte(command.Circumvention.value()), 0x00,
       Byte(command.EarlyServiceReset.value()), command.OEMVersion.value(),
       Byte(command.CorvaneOption.value())});
}

Bytes GetSetConditionCommand(const SetConditionsCommand& command) {
  Bytes frame = Header(Frames::SetConditions);
  frame.insert(
      frame.end(),
      {Byte(command.Mode.value()), command.TimeRetest.value(), command.Bypass.value(),
       command.NoPower.value(), command.RetestRefuse.value(), command.RetestFail.value(),
       command.StartFail.value(),
       command.CalibrationLevel ? Byte(*command.CalibrationLevel) : std::uint8_t{0xFF},
       command.TimeRetest2.value_or(0xFF), OptionalByte(command.AllowedTimeBlock),
       OptionalByte(command.Gprs), OptionalByte(command.RetestRequiredAfterEngineIsTurnedOff),
       OptionalByte(command.NeedBreathTestDuringOverridePeriod)});
  frame.resize(Frames::HeaderLength + Frames::SetConditions.PayloadLength, 0xFF);
  return AppendChecksum(frame);
}

Bytes GetSetGyroCommand(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                        std::uint8_t e) {
  return Closed(Frames::SetGyroscope, {a, b, c, d, e});
}

Bytes GetSetGyroCommand(const SetGyroscopeCommand& command) {
  return GetSetGyroCommand(static_cast<std::uint8_t>(command.Sensitivity.value()), 200, 0, 20, 5);
}

Bytes PincodeToByteArray(std::int32_t pin) {
  // A PIN outside four digits has no place in the frame; writing a part of it,
  // or a minus sign as a digit, would set a PIN nobody chose.
  if (pin < 0 || pin > 9999) {
    throw ArgumentOutOfRangeException("The pincode must be between 0 and 9999. (Parameter 'pin')");
  }
  return Bytes{static_cast<std::uint8_t>(pin / 1000), static_cast<std::uint8_t>(pin / 100 % 10),
               static_cast<std::uint8_t>(pin / 10 % 10), static_cast<std::uint8_t>(pin % 10)};
}

Bytes GetSetEndServiceCommand(const EndServiceCommand& command) {
  const Bytes pin = PincodeToByteArray(command.Pincode.value());
  const Bytes enginePin =
      command.EnginePincode ? PincodeToByteArray(*command.EnginePincode) : Bytes(4, 0);
  const std::uint16_t overridePincodeTime = command.OverridePincodeTime.value();
  const DateTime& serviceTime = command.ServiceTime;
  Bytes frame = Header(Frames::SetEndService);
  frame.insert(
      frame.end(),
      {YearOfCentury(serviceTime), static_cast<std::uint8_t>(serviceTime.Month()),
       static_cast<std::uint8_t>(serviceTime.Day()), static_cast<std::uint8_t>(serviceTime.Hour()),
       static_cast<std::uint8_t>(serviceTime.Minute()), Byte(command.Variant.value()),
       Byte(command.OverridePincodeActive.value()), Low(overridePincodeTime),
       High(overridePincodeTime)});
  frame.insert(frame.end(), pin.begin(), pin.end());
  frame.push_back(Byte(command.EnginePincodeActive.value_or(false)));
  frame.insert(frame.end(), enginePin.begin(), enginePin.end());
  return AppendChecksum(frame);
}

std::vector<Bytes> GetUpdateLanguagePackCommands(ByteSpan languagePack) {
  constexpr std::size_t BlockSize = Frames::LanguagePackBlockLength;
  const std::size_t blockCount = (languagePack.size() + BlockSize - 1) / BlockSize;
  std::vector<Bytes> frames;
  frames.reserve(blockCount);
  for (std::size_t block = 0; block < blockCount; ++block) {
    Bytes frame = Header(Frames::UpdateLanguagePack.Request);
    AppendLittleEndian32(frame, static_cast<std::uint32_t>(block));
    AppendLittleEndian32(frame, static_cast<std::uint32_t>(blockCount));
    const auto data = languagePack.subspan(
        block * BlockSize, std::min(BlockSize, languagePack.size() - block * BlockSize));
    frame.insert(frame.end(), data.begin(), data.end());
    frame.resize(Frames::HeaderLength + Frames::UpdateLanguagePack.Request.PayloadLength, 0x00);
    frames.push_back(AppendChecksum(frame));
  }
  return frames;
}

Bytes GetSetLanguageVersionCommand(std::uint8_t major, std::uint8_t minor) {
  return Closed(Frames::SetLanguageVersion, {major, minor});
}

Bytes GetStartCalibrationCommand(std::int32_t altitude) {
  // Barometric formula; above 44331 m the base turns negative and the
  // pressure is NaN, which the saturating conversion turns into zeros.
  const double pressure = 1013.25 * std::pow(1.0 - altitude / 44331.0, 5.256);
  const auto high = static_cast<std::uint8_t>(SaturatingToInt32(std::floor(pressure * 0.00390625)));
  const auto low =
      static_cast<std::uint8_t>(SaturatingToInt32(std::floor(std::fmod(pressure, 256.0))));
  return Closed(Frames::StartCalibration, {0x01, low, high});
}

Bytes GetCalibrationStatusResponse(const DateTime& now) {
  return Closed(Frames::CalibrationStatusResponse,
                {0x00, 0x00, YearOfCentury(now), static_cast<std::uint8_t>(now.Month()),
                 static_cast<std::uint8_t>(now.Day()), static_cast<std::uint8_t>(now.Hour()),
                 static_cast<std::uint8_t>(now.Minute()), static_cast<std::uint8_t>(now.Second()),
                 0x00, 0x00, 0x00});
}

}  // namespace kt450::Buffers
