#pragma once
// What the simulated interlock keeps, and how each record is laid out in the
// payload of its reply. Every field holds the byte (or little-endian 16-bit
// value) that travels on the wire, so that a byte the service does not know
// still travels unchanged; only the firmware version is kept as decimal
// numbers, because the interlock sends it BCD-coded.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "sim/hex_bytes.hpp"

namespace kt450::sim {

inline constexpr std::uint8_t kControlbox = 1;
inline constexpr std::uint8_t kHandset = 2;
inline constexpr std::uint8_t kModelFnd = 0;
inline constexpr std::uint8_t kModelOled = 1;
inline constexpr std::uint8_t kModelUnknown = 100;

// Year (two digits), month, day, hour, minute, second as plain binary bytes.
struct DateBytes {
  std::uint8_t year = 24;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
};

struct Identity {
  std::uint8_t unit = kControlbox;  // the unit the serial line is connected to
  std::uint8_t model = kModelFnd;   // answered to the type query
  std::uint8_t firmwareMajor = 4;   // decimal; sent BCD-coded
  std::uint8_t firmwareMinor = 18;
  std::uint8_t change = 0;
  std::uint8_t programVariant = 1;
  std::string handsetSerial = "HS000001";  // 8 bytes on the wire, zero-filled
  std::string controlboxSerial = "CB000001";
  DateBytes lastServiceDate{24, 1, 15, 9, 30, 0};  // the second is not sent
  std::uint16_t density = 0;                       // only in the long info reply
};

struct Configuration {
  std::uint8_t dataStorage = 1;
  std::uint8_t retest1 = 5;
  std::uint8_t retest2 = 15;
  std::uint8_t multiRetest1 = 5;
  std::uint8_t multiRetest2 = 15;
  std::uint8_t firstBlockingTime = 5;
  std::uint8_t secondBlockingTime = 15;
  std::uint8_t earlyServiceRecall = 0;
  std::uint16_t startPeriod = 30;
  std::uint16_t restartPeriod = 30;
  std::uint8_t lockOut = 0;
  std::uint8_t lockOutWarning = 0;
  std::uint8_t circumvention = 0;
  std::uint8_t spare = 0;
  std::uint8_t earlyServiceReset = 0;
  std::uint8_t oemVersion = 0;
  std::uint8_t corvaneOption = 0;
};

// In wire order: the time-block flag comes before the GPRS flag.
struct Conditions {
  std::uint8_t mode = 0;
  std::uint8_t timeRetest = 15;
  std::uint8_t bypass = 0;
  std::uint8_t noPower = 0;
  std::uint8_t retestRefuse = 0;
  std::uint8_t retestFail = 0;
  std::uint8_t startFail = 0;
  std::uint8_t calibrationLevel = 0;
  std::uint8_t timeRetest2 = 15;
  std::uint8_t allowedTimeBlock = 0;
  std::uint8_t gprs = 0;
  std::uint8_t retestRequiredAfterEngineIsTurnedOff = 0;
  std::uint8_t needBreathTestDuringOverridePeriod = 0;
  std::array<std::uint8_t, 27> spare = FilledSpare();

  static constexpr std::array<std::uint8_t, 27> FilledSpare() {
    std::array<std::uint8_t, 27> bytes{};
    bytes.fill(0xFF);
    return bytes;
  }
};

struct Options {
  std::uint8_t testUnit = 1;
  std::uint8_t testMode = 1;
  std::array<std::uint8_t, 2> spareBeforeDensity{0x00, 0x19};
  std::uint8_t alarmDensity = 20;
  std::uint8_t blowAmount = 2;
  std::array<std::uint8_t, 2> spareBeforeServiceFix{0x00, 0x00};
  std::uint16_t serviceFix = 60;
};

struct Gyroscope {
  std::uint8_t sensitivity = 2;
  std::array<std::uint8_t, 4> spare{0xC8, 0x00, 0x14, 0x05};
};

struct Service {
  DateBytes serviceTime{24, 1, 15, 9, 30, 0};  // the second is not sent
  std::uint8_t variant = 1;
  std::uint8_t overridePincodeActive = 0;
  std::uint16_t overridePincodeTime = 0;
  std::array<std::uint8_t, 4> pincode{1, 2, 3, 4};  // one decimal digit a byte
  std::uint8_t enginePincodeActive = 0;             // long reply only
  std::array<std::uint8_t, 4> enginePincode{0, 0, 0, 0};
};

// The unit byte that leads the diagnostics reply is the connected unit.
struct Diagnostics {
  std::uint16_t cbVat = 1250;
  DateBytes dateTime{24, 1, 15, 10, 0, 0};  // the clock; a clock write sets it
  std::uint16_t gSensorData = 0;
  std::uint8_t readAcc = 0;
  std::uint8_t readTacho = 0;
  std::uint8_t readEmPort = 0;
  std::uint16_t cbTemper = 25;
  std::uint16_t hsVat = 1250;
  std::uint8_t retestRefuse = 0;
  std::uint8_t retestFail = 0;
  std::uint8_t starterTestFail = 0;
  std::uint8_t startWithoutApproved = 0;
  std::uint8_t noPower = 0;
  std::uint8_t memoryUsage = 10;
};

// Kept as the bytes the language-version write sent (BCD as the interlock
// reports them).
struct LanguageVersion {
  std::uint8_t major = 0x01;
  std::uint8_t minor = 0x00;
};

struct LogRow {
  DateBytes time;
  std::uint8_t event = 16;
  std::uint8_t data1 = 0;
  std::uint8_t data2 = 0;
};

// Two-digit decimal number as one BCD byte (18 gives 0x18).
std::uint8_t ToBcd(std::uint8_t decimal);

// Reply payloads, and the records that a payload of the same layout gives.
// A payload of the wrong size gives nothing.
Bytes DetailsPayload(const Identity& identity, bool longForm);
Bytes InfoPayload(const Identity& identity, bool longForm);
Bytes EncodePayload(const Configuration& record);
Bytes EncodePayload(const Conditions& record);
Bytes EncodePayload(const Options& record);
Bytes EncodePayload(const Gyroscope& record);
Bytes EncodePayload(const Service& record, bool longForm);
Bytes EncodePayload(const Diagnostics& record, std::uint8_t unit);
Bytes EncodePayload(const LanguageVersion& record);

std::optional<Configuration> DecodeConfiguration(std::span<const std::uint8_t> payload);
std::optional<Conditions> DecodeConditions(std::span<const std::uint8_t> payload);
std::optional<Options> DecodeOptions(std::span<const std::uint8_t> payload);
std::optional<Gyroscope> DecodeGyroscope(std::span<const std::uint8_t> payload);
std::optional<Service> DecodeService(std::span<const std::uint8_t> payload);  // the long form
std::optional<Diagnostics> DecodeDiagnostics(
    std::span<const std::uint8_t> payload);  // unit byte ignored
std::optional<LanguageVersion> DecodeLanguageVersion(std::span<const std::uint8_t> payload);

// The details write carries change, program variant, a fixed byte and the two
// serial numbers; the connected unit never changes by it.
bool ApplyDetailsWrite(Identity& identity, std::span<const std::uint8_t> payload);
// The clock write: year, month, day, hour, minute, second.
std::optional<DateBytes> DecodeClock(std::span<const std::uint8_t> payload);

// Ten bytes of the event-log stream: time, event, data, and a check byte that
// is the low 8 bits of the sum of the other nine.
Bytes EncodeLogRow(const LogRow& row);
// The whole stream: its size in bytes, the rows, and the sum of every row's
// first nine bytes (both little-endian 32-bit).
Bytes EncodeLogStream(std::span<const LogRow> rows);

}  // namespace kt450::sim
