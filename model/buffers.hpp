#pragma once
// The request frames sent to the interlock: the fixed frames, and builders
// that lay a command's values into a frame and close it with its checksum.
// Builders keep no state and do no I/O.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "model/bytes.hpp"
#include "model/date_time.hpp"
#include "model/enums.hpp"

namespace kt450::Buffers {

// Fixed frames, checksum included.
const Bytes& GetDetailsFrame();          // 02 40 01 01 18 C0
const Bytes& GetInfoFrame();             // 02 46 00 60 E2 (firmware version)
const Bytes& TypeQueryFrame();           // 02 E1 00 50 98 (model)
const Bytes& RebootFrame();              // 02 84 00 00 B3
const Bytes& GetConfigurationFrame();    // 02 43 00 30 E1
const Bytes& GetConditionsFrame();       // 02 E0 00 C0 99
const Bytes& GetAlternativesFrame();     // 02 42 00 A0 E0 (options)
const Bytes& GetLastServiceFrame();      // 02 45 00 90 E2
const Bytes& GetGyroscopeFrame();        // 02 49 00 90 E7
const Bytes& ReadLogFrame();             // 02 44 05 02 00 00 00 00 43 BC
const Bytes& DeleteLogFrame();           // 02 50 00 00 EC
const Bytes& EnterBootLoaderFrame();     // 02 5F 00 F0 E9
const Bytes& GetLanguageResultFrame();   // 02 D4 00 00 8F
// The language-version query without its checksum (02 D3 00); the sender
// closes it with ChecksumHelper::AppendChecksum.
const Bytes& LanguageVersionQuery();

Bytes GetDiagnosticsCommand(bool shouldBuzz, bool shouldRelay);

// Only a handset on firmware 4.11 or later is asked for its model: then true
// and the type query in `command`; otherwise false and `command` empty.
bool TryGetTypeCommand(std::uint8_t major, std::uint8_t minor, KT450Variant unit,
                       Bytes& command);

// The date-time as given, whatever its kind; the year keeps its last two
// digits.
Bytes GetSetTimeBuffer(const DateTime& time);

// Serial numbers must be exactly 8 bytes in UTF-8; otherwise
// InterlockStateException, the handset number tested first.
Bytes GetSetDetailsCommand(std::string_view handsetSerialNumber,
                           std::string_view controlboxSerialNumber,
                           ProgramVariant programVariant, Change change);

Bytes GetSetAlternativesCommand(TestUnit testUnit, TestMode testMode, std::uint8_t alarmDensity,
                                BlowAmount blowAmount, std::uint16_t serviceFix);

Bytes GetSetConfigurationCommand(DataStorage dataStorage, std::uint8_t retest1,
                                 std::uint8_t retest2, std::uint8_t multiRetest1,
                                 std::uint8_t multiRetest2, std::uint8_t firstBlockingTime,
                                 std::uint8_t secondBlockingTime,
                                 std::optional<bool> earlyServiceRecall, std::uint16_t startPeriod,
                                 std::uint16_t restartPeriod, bool lockOut,
                                 std::uint8_t lockOutWarning, Circumvention circumvention,
                                 bool earlyServiceReset, std::uint8_t oemVersion,
                                 CorvaneOption corvaneOption);

// Absent values are written as 0xFF.
Bytes GetSetConditionCommand(Mode mode, std::uint8_t timeRetest, std::uint8_t bypass,
                             std::uint8_t noPower, std::uint8_t retestRefuse,
                             std::uint8_t retestFail, std::uint8_t startFail,
                             std::optional<CalibrationLevel> calibrationLevel,
                             std::optional<std::uint8_t> timeRetest2,
                             std::optional<bool> allowedTimeBlock, std::optional<bool> gprs,
                             std::optional<bool> retestRequiredAfterEngineIsTurnedOff,
                             std::optional<bool> needBreathTestDuringOverridePeriod);

Bytes GetSetGyroCommand(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                        std::uint8_t e);

// The four decimal digits of a PIN, most significant first, one digit value
// per byte. Throws ArgumentOutOfRangeException outside 0..9999.
Bytes PincodeToByteArray(std::int32_t pin);

Bytes GetSetEndServiceCommand(std::int32_t pincode, std::uint16_t overridePincodeTime,
                              bool overridePincodeActive, std::optional<std::int32_t> enginePincode,
                              std::optional<bool> enginePincodeActive, const DateTime& serviceTime,
                              ServiceVariant variant);

// One frame per 128-byte block of the pack, the last block padded with zeros.
std::vector<Bytes> GetUpdateLanguagePackCommands(ByteSpan languagePack);

Bytes GetSetLanguageVersionCommand(std::uint8_t major, std::uint8_t minor);

// Carries the air pressure at `altitude` metres, in whole hectopascal.
Bytes GetStartCalibrationCommand(std::int32_t altitude);

// The acknowledgement of a calibration status frame, stamped with `now`.
Bytes GetCalibrationStatusResponse(const DateTime& now);

}  // namespace kt450::Buffers
