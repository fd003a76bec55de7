#include "model/buffers.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "model/checksum.hpp"
#include "model/errors.hpp"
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

std::uint8_t YearOfCentury(const DateTime& time) {
  return static_cast<std::uint8_t>(time.Year() % 100);
}

}  // namespace

const Bytes& GetDetailsFrame() {
  static const Bytes frame{0x02, 0x40, 0x01, 0x01, 0x18, 0xC0};
  return frame;
}
const Bytes& GetInfoFrame() {
  static const Bytes frame{0x02, 0x46, 0x00, 0x60, 0xE2};
  return frame;
}
const Bytes& TypeQueryFrame() {
  static const Bytes frame{0x02, 0xE1, 0x00, 0x50, 0x98};
  return frame;
}
const Bytes& RebootFrame() {
  static const Bytes frame{0x02, 0x84, 0x00, 0x00, 0xB3};
  return frame;
}
const Bytes& GetConfigurationFrame() {
  static const Bytes frame{0x02, 0x43, 0x00, 0x30, 0xE1};
  return frame;
}
const Bytes& GetConditionsFrame() {
  static const Bytes frame{0x02, 0xE0, 0x00, 0xC0, 0x99};
  return frame;
}
const Bytes& GetAlternativesFrame() {
  static const Bytes frame{0x02, 0x42, 0x00, 0xA0, 0xE0};
  return frame;
}
const Bytes& GetLastServiceFrame() {
  static const Bytes frame{0x02, 0x45, 0x00, 0x90, 0xE2};
  return frame;
}
const Bytes& GetGyroscopeFrame() {
  static const Bytes frame{0x02, 0x49, 0x00, 0x90, 0xE7};
  return frame;
}
const Bytes& ReadLogFrame() {
  static const Bytes frame{0x02, 0x44, 0x05, 0x02, 0x00, 0x00, 0x00, 0x00, 0x43, 0xBC};
  return frame;
}
const Bytes& DeleteLogFrame() {
  static const Bytes frame{0x02, 0x50, 0x00, 0x00, 0xEC};
  return frame;
}
const Bytes& EnterBootLoaderFrame() {
  static const Bytes frame{0x02, 0x5F, 0x00, 0xF0, 0xE9};
  return frame;
}
const Bytes& GetLanguageResultFrame() {
  static const Bytes frame{0x02, 0xD4, 0x00, 0x00, 0x8F};
  return frame;
}
const Bytes& LanguageVersionQuery() {
  static const Bytes frame{0x02, 0xD3, 0x00};
  return frame;
}

Bytes GetDiagnosticsCommand(bool shouldBuzz, bool shouldRelay) {
  return AppendChecksum(Bytes{0x02, 0x5E, 0x03, 0x01, Byte(shouldBuzz), Byte(shouldRelay)});
}

bool TryGetTypeCommand(std::uint8_t major, std::uint8_t minor, KT450Variant unit,
                       Bytes& command) {
  if (unit == KT450Variant::Handset && VersionExtensions::GreaterOrEqualTo(4, 11, major, minor)) {
    command = TypeQueryFrame();
    return true;
  }
  command.clear();
  return false;
}

Bytes GetSetTimeBuffer(const DateTime& time) {
  return AppendChecksum(Bytes{0x02, 0x5A, 0x06, YearOfCentury(time),
                              static_cast<std::uint8_t>(time.Month()),
                              static_cast<std::uint8_t>(time.Day()),
                              static_cast<std::uint8_t>(time.Hour()),
                              static_cast<std::uint8_t>(time.Minute()),
                              static_cast<std::uint8_t>(time.Second())});
}

Bytes GetSetDetailsCommand(std::string_view handsetSerialNumber,
                           std::string_view controlboxSerialNumber,
                           ProgramVariant programVariant, Change change) {
  // Strings hold UTF-8 already, so their size is the encoded length.
  if (handsetSerialNumber.size() != 8) {
    throw InterlockStateException("Handset serial number is not 8 characters");
  }
  if (controlboxSerialNumber.size() != 8) {
    throw InterlockStateException("Control box serial number is not 8 characters");
  }
  Bytes frame{0x02, 0x51, 0x13, Byte(change), Byte(programVariant), 0x02};
  frame.insert(frame.end(), handsetSerialNumber.begin(), handsetSerialNumber.end());
  frame.insert(frame.end(), controlboxSerialNumber.begin(), controlboxSerialNumber.end());
  return AppendChecksum(frame);
}

Bytes GetSetAlternativesCommand(TestUnit testUnit, TestMode testMode, std::uint8_t alarmDensity,
                                BlowAmount blowAmount, std::uint16_t serviceFix) {
  return AppendChecksum(Bytes{0x02, 0x5B, 0x0A, Byte(testUnit), Byte(testMode), 0x00, 0x19,
                              alarmDensity, Byte(blowAmount), 0x00, 0x00, Low(serviceFix),
                              High(serviceFix)});
}

Bytes GetSetConfigurationCommand(DataStorage dataStorage, std::uint8_t retest1,
                                 std::uint8_t retest2, std::uint8_t multiRetest1,
                                 std::uint8_t multiRetest2, std::uint8_t firstBlockingTime,
                                 std::uint8_t secondBlockingTime,
                                 std::optional<bool> earlyServiceRecall, std::uint16_t startPeriod,
                                 std::uint16_t restartPeriod, bool lockOut,
                                 std::uint8_t lockOutWarning, Circumvention circumvention,
                                 bool earlyServiceReset, std::uint8_t oemVersion,
                                 CorvaneOption corvaneOption) {
  return AppendChecksum(Bytes{0x02,
                              0x55,
                              0x13,
                              Byte(dataStorage),
                              retest1,
                              retest2,
                              multiRetest1,
                              multiRetest2,
                              firstBlockingTime,
                              secondBlockingTime,
                              Byte(earlyServiceRecall.value_or(false)),
                              Low(startPeriod),
                              High(startPeriod),
                              Low(restartPeriod),
                              High(restartPeriod),
                              Byte(lockOut),
                              lockOutWarning,
                              Byte(circumvention),
                              0x00,
                              Byte(earlyServiceReset),
                              oemVersion,
                              Byte(corvaneOption)});
}

Bytes GetSetConditionCommand(Mode mode, std::uint8_t timeRetest, std::uint8_t bypass,
                             std::uint8_t noPower, std::uint8_t retestRefuse,
                             std::uint8_t retestFail, std::uint8_t startFail,
                             std::optional<CalibrationLevel> calibrationLevel,
                             std::optional<std::uint8_t> timeRetest2,
                             std::optional<bool> allowedTimeBlock, std::optional<bool> gprs,
                             std::optional<bool> retestRequiredAfterEngineIsTurnedOff,
                             std::optional<bool> needBreathTestDuringOverridePeriod) {
  Bytes frame{0x02,
              0xD0,
              0x28,
              Byte(mode),
              timeRetest,
              bypass,
              noPower,
              retestRefuse,
              retestFail,
              startFail,
              calibrationLevel ? Byte(*calibrationLevel) : std::uint8_t{0xFF},
              timeRetest2.value_or(0xFF),
              OptionalByte(allowedTimeBlock),
              OptionalByte(gprs),
              OptionalByte(retestRequiredAfterEngineIsTurnedOff),
              OptionalByte(needBreathTestDuringOverridePeriod)};
  frame.resize(43, 0xFF);
  return AppendChecksum(frame);
}

Bytes GetSetGyroCommand(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                        std::uint8_t e) {
  return AppendChecksum(Bytes{0x02, 0x5C, 0x05, a, b, c, d, e});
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

Bytes GetSetEndServiceCommand(std::int32_t pincode, std::uint16_t overridePincodeTime,
                              bool overridePincodeActive, std::optional<std::int32_t> enginePincode,
                              std::optional<bool> enginePincodeActive, const DateTime& serviceTime,
                              ServiceVariant variant) {
  const Bytes pin = PincodeToByteArray(pincode);
  const Bytes enginePin = enginePincode ? PincodeToByteArray(*enginePincode) : Bytes(4, 0);
  Bytes frame{0x02,
              0x56,
              0x12,
              YearOfCentury(serviceTime),
              static_cast<std::uint8_t>(serviceTime.Month()),
              static_cast<std::uint8_t>(serviceTime.Day()),
              static_cast<std::uint8_t>(serviceTime.Hour()),
              static_cast<std::uint8_t>(serviceTime.Minute()),
              Byte(variant),
              Byte(overridePincodeActive),
              Low(overridePincodeTime),
              High(overridePincodeTime)};
  frame.insert(frame.end(), pin.begin(), pin.end());
  frame.push_back(Byte(enginePincodeActive.value_or(false)));
  frame.insert(frame.end(), enginePin.begin(), enginePin.end());
  return AppendChecksum(frame);
}

std::vector<Bytes> GetUpdateLanguagePackCommands(ByteSpan languagePack) {
  constexpr std::size_t BlockSize = 128;
  const std::size_t blockCount = (languagePack.size() + BlockSize - 1) / BlockSize;
  std::vector<Bytes> frames;
  frames.reserve(blockCount);
  for (std::size_t block = 0; block < blockCount; ++block) {
    Bytes frame{0x02, 0xD1, 0x88};
    AppendLittleEndian32(frame, static_cast<std::uint32_t>(block));
    AppendLittleEndian32(frame, static_cast<std::uint32_t>(blockCount));
    const auto data = languagePack.subspan(block * BlockSize,
                                           std::min(BlockSize, languagePack.size() - block * BlockSize));
    frame.insert(frame.end(), data.begin(), data.end());
    frame.resize(3 + 8 + BlockSize, 0x00);
    frames.push_back(AppendChecksum(frame));
  }
  return frames;
}

Bytes GetSetLanguageVersionCommand(std::uint8_t major, std::uint8_t minor) {
  return AppendChecksum(Bytes{0x02, 0xD2, 0x02, major, minor});
}

Bytes GetStartCalibrationCommand(std::int32_t altitude) {
  // Barometric formula; above 44331 m the base turns negative and the
  // pressure is NaN, which the saturating conversion turns into zeros.
  const double pressure = 1013.25 * std::pow(1.0 - altitude / 44331.0, 5.256);
  const auto high = static_cast<std::uint8_t>(SaturatingToInt32(std::floor(pressure * 0.00390625)));
  const auto low = static_cast<std::uint8_t>(SaturatingToInt32(std::floor(std::fmod(pressure, 256.0))));
  return AppendChecksum(Bytes{0x02, 0x5D, 0x03, 0x01, low, high});
}

Bytes GetCalibrationStatusResponse(const DateTime& now) {
  return AppendChecksum(Bytes{0x02, 0x21, 0x0B, 0x00, 0x00, YearOfCentury(now),
                              static_cast<std::uint8_t>(now.Month()),
                              static_cast<std::uint8_t>(now.Day()),
                              static_cast<std::uint8_t>(now.Hour()),
                              static_cast<std::uint8_t>(now.Minute()),
                              static_cast<std::uint8_t>(now.Second()), 0x00, 0x00, 0x00});
}

}  // namespace kt450::Buffers
