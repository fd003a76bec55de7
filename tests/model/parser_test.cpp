#include "model/parser.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model/checksum.hpp"
#include "model/errors.hpp"
#include "model/to_string.hpp"
#include "tests/model/print_to.hpp"
#include "tests/model/recording_logger.hpp"

namespace kt450 {
namespace {

// A reply as the interlock lays it out: start byte, identifier, payload
// length, payload, checksum.
Bytes Reply(std::uint8_t id, const Bytes& payload) {
  Bytes frame{0x02, id, static_cast<std::uint8_t>(payload.size())};
  frame.insert(frame.end(), payload.begin(), payload.end());
  return ChecksumHelper::AppendChecksum(frame);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

FirmwareVersion Firmware(std::uint8_t major, std::uint8_t minor) {
  FirmwareVersion version;
  version.VersionMajor = major;
  version.VersionMinor = minor;
  return version;
}

// Runs a parser on one input and gives its record's printable form, or the
// kind and text of the error it raised.
using Parse = std::function<std::string(ByteSpan)>;

std::string Outcome(const Parse& parse, ByteSpan input) {
  try {
    return parse(input);
  } catch (const Exception& error) {
    return std::string(error.TypeName()) + ": " + error.what();
  }
}

struct ReplyCase {
  std::string name;
  Parse parse;
  Bytes reply;
  std::string expected;
};

void ExpectOutcomes(const std::vector<ReplyCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(Outcome(c.parse, c.reply), c.expected) << c.name;
}

const Parser parser;

Parse Details_ = [](ByteSpan r) { return ToString(parser.ParseDetails(r)); };
Parse Info = [](ByteSpan r) { return ToString(parser.ParseInfo(r)); };
Parse Model_ = [](ByteSpan r) { return ToString(parser.ParseModel(r)); };
Parse ConfigurationAt(std::uint8_t major, std::uint8_t minor) {
  return [=](ByteSpan r) { return ToString(parser.ParseConfiguration(r, Firmware(major, minor))); };
}
Parse ConditionsAt(std::uint8_t major, std::uint8_t minor) {
  return [=](ByteSpan r) { return ToString(parser.ParseConditions(r, Firmware(major, minor))); };
}
Parse Alternatives_ = [](ByteSpan r) { return ToString(parser.ParseAlternatives(r)); };
Parse Service_ = [](ByteSpan r) { return ToString(parser.ParseService(r)); };
Parse Gyroscope_ = [](ByteSpan r) { return ToString(parser.ParseGyroscope(r)); };
Parse Diagnostics_ = [](ByteSpan r) { return ToString(parser.ParseDiagnostics(r)); };
Parse Language = [](ByteSpan r) { return ToString(Parser::ParseLanguagePackVersion(r)); };
Parse LangResult = [](ByteSpan r) { return ToString(Parser::ParseGetLangResult(r)); };

const Bytes kSerials = Concat({Text("HS123456"), Text("CB65432"), {0x80}});
const Bytes kConfiguration{1,    2,    3, 4, 5, 6,    7, 1, 0x34, 0x12,
                           0x78, 0x56, 1, 8, 2, 0xEE, 1, 9, 0x41};
const Bytes kConditions = Concat({{1, 2, 3, 4, 5, 6, 7, 2, 8, 1, 0, 1, 1}, Bytes(27, 0xAB)});

TEST(ReplyParsers, DetailsAndIdentity) {
  ExpectOutcomes({
      {"details", Details_, Reply(0x60, Concat({{0x01, 0x02, 0x02}, kSerials})),
       "Details { HandsetSerialNumber = HS123456, ControlboxSerialNumber = CB65432?, Variant = "
       "Handset, ProgramVariant = Commercial, Change = Pairing }"},
      {"details, long form with the other identifier", Details_,
       Reply(0xBB, Concat({{0x06, 0x07, 0x09}, kSerials, {0xAA, 0xBB}})),
       "Details { HandsetSerialNumber = HS123456, ControlboxSerialNumber = CB65432?, Variant = 9, "
       "ProgramVariant = 7, Change = DeleteLogHS, DeleteLogHSAndCb }"},
      {"details, 25 bytes", Details_, Reply(0x60, Concat({{0, 0, 0}, kSerials, {0}})),
       "kt450::InterlockReadException: Wrong buffer length for ParseDetails, expected: 24 or 26, "
       "actual: 25"},
      {"details, wrong identifier", Details_, Reply(0x61, Concat({{0, 0, 0}, kSerials})),
       "kt450::InterlockReadException: Wrong id signature for ParseDetails, expected: 96 OR 187, "
       "actual: 97"},
      {"details, wrong in both: the length is reported", Details_, Reply(0x61, {1, 2}),
       "kt450::InterlockReadException: Wrong buffer length for ParseDetails, expected: 24 or 26, "
       "actual: 7"},
      {"info, long form", Info, Reply(0x65, {0x04, 0x18, 24, 3, 5, 14, 7, 0x34, 0x12}),
       "FirmwareVersion { VersionMajor = 4, VersionMinor = 18, LastServiceDate = 03/05/2024 "
       "14:07:00, Density = 4660 }"},
      {"info, short form", Info, Reply(0x65, {0x04, 0x09, 24, 3, 5, 14, 7}),
       "FirmwareVersion { VersionMajor = 4, VersionMinor = 9, LastServiceDate = 03/05/2024 "
       "14:07:00, Density = 0 }"},
      {"info, BCD", Info, Reply(0x65, {0x12, 0x99, 0, 0, 0, 0, 0}),
       "FirmwareVersion { VersionMajor = 12, VersionMinor = 99, LastServiceDate = 01/01/0001 "
       "00:00:00, Density = 0 }"},
      {"info, major 0 is 4.17", Info, Reply(0x65, {0x00, 0x05, 24, 2, 30, 0, 0}),
       "FirmwareVersion { VersionMajor = 4, VersionMinor = 17, LastServiceDate = 01/01/0001 "
       "00:00:00, Density = 0 }"},
      {"info, minor not BCD", Info, Reply(0x65, {0x04, 0x1A, 0, 0, 0, 0, 0}),
       "kt450::FormatException: The input string '1a' was not in a correct format."},
      {"info, major not BCD", Info, Reply(0x65, {0xB0, 0x01, 0, 0, 0, 0, 0}),
       "kt450::FormatException: The input string 'b0' was not in a correct format."},
      {"info, single-digit non-BCD", Info, Reply(0x65, {0x0F, 0x01, 0, 0, 0, 0, 0}),
       "kt450::FormatException: The input string 'f' was not in a correct format."},
      {"info, 13 bytes", Info, Reply(0x65, Bytes(8, 0)),
       "kt450::InterlockReadException: Wrong buffer length for ParseInfo, expected: 14 or 12, "
       "actual: 13"},
      {"info, wrong identifier", Info, Reply(0x64, Bytes(7, 0)),
       "kt450::InterlockReadException: Wrong id signature for ParseInfo, expected: 101, actual: "
       "100"},
      {"model", Model_, Reply(0xE1, {0x01}), "OLED"},
      {"model, unknown value kept", Model_, Reply(0xE1, {0x07}), "7"},
      {"model, wrong identifier", Model_, Reply(0xE2, {0x01}),
       "kt450::InterlockReadException: Wrong id signature for ParseModel, expected: 225, actual: "
       "226"},
  });
}

TEST(ReplyParsers, SettingsByFirmware) {
  const auto configuration = Reply(0x63, kConfiguration);
  const auto conditions = Reply(0xE0, kConditions);
  ExpectOutcomes({
      {"configuration on 4.10", ConfigurationAt(4, 10), configuration,
       "Configuration { DataStorage = SaveEvent, Retest1 = 2, Retest2 = 3, MultiRetest1 = 4, "
       "MultiRetest2 = 5, FirstBlockingTime = 6, SecondBlockingTime = 7, EarlyServiceRecall = "
       "True, StartPeriod = 4660, RestartPeriod = 22136, LockOut = True, LockOutWarning = 8, "
       "Circumvention = BlowSuckBlow, EarlyServiceReset = True, OEMVersion = 9, CorvaneOption = "
       "ActivateDriverChange, KeyEvents }"},
      {"configuration on 4.9 has no early service recall", ConfigurationAt(4, 9), configuration,
       "Configuration { DataStorage = SaveEvent, Retest1 = 2, Retest2 = 3, MultiRetest1 = 4, "
       "MultiRetest2 = 5, FirstBlockingTime = 6, SecondBlockingTime = 7, EarlyServiceRecall = , "
       "StartPeriod = 4660, RestartPeriod = 22136, LockOut = True, LockOutWarning = 8, "
       "Circumvention = BlowSuckBlow, EarlyServiceReset = True, OEMVersion = 9, CorvaneOption = "
       "ActivateDriverChange, KeyEvents }"},
      {"configuration, wrong identifier", ConfigurationAt(4, 18), Reply(0x55, kConfiguration),
       "kt450::InterlockReadException: Wrong id signature for ParseConfiguration, expected: 99, "
       "actual: 85"},
      {"conditions on 4.12", ConditionsAt(4, 12), conditions,
       "Conditions { Mode = CANLIN, TimeRetest = 2, Bypass = 3, NoPower = 4, RetestRefuse = 5, "
       "RetestFail = 6, StartFail = 7, CalibrationLevel = , TimeRetest2 = , Gprs = , "
       "AllowedTimeBlock = , RetestRequiredAfterEngineIsTurnedOff = , "
       "NeedBreathTestDuringOverridePeriod =  }"},
      {"conditions on 4.13", ConditionsAt(4, 13), conditions,
       "Conditions { Mode = CANLIN, TimeRetest = 2, Bypass = 3, NoPower = 4, RetestRefuse = 5, "
       "RetestFail = 6, StartFail = 7, CalibrationLevel = BAC003, TimeRetest2 = , Gprs = , "
       "AllowedTimeBlock = , RetestRequiredAfterEngineIsTurnedOff = , "
       "NeedBreathTestDuringOverridePeriod =  }"},
      {"conditions on 4.16: byte 12 is the time block, byte 13 gprs", ConditionsAt(4, 16),
       conditions,
       "Conditions { Mode = CANLIN, TimeRetest = 2, Bypass = 3, NoPower = 4, RetestRefuse = 5, "
       "RetestFail = 6, StartFail = 7, CalibrationLevel = BAC003, TimeRetest2 = 8, Gprs = False, "
       "AllowedTimeBlock = True, RetestRequiredAfterEngineIsTurnedOff = , "
       "NeedBreathTestDuringOverridePeriod =  }"},
      {"conditions on 4.18", ConditionsAt(4, 18), conditions,
       "Conditions { Mode = CANLIN, TimeRetest = 2, Bypass = 3, NoPower = 4, RetestRefuse = 5, "
       "RetestFail = 6, StartFail = 7, CalibrationLevel = BAC003, TimeRetest2 = 8, Gprs = False, "
       "AllowedTimeBlock = True, RetestRequiredAfterEngineIsTurnedOff = True, "
       "NeedBreathTestDuringOverridePeriod = True }"},
      {"conditions on 4.83 pass no gate", ConditionsAt(4, 83), conditions,
       "Conditions { Mode = CANLIN, TimeRetest = 2, Bypass = 3, NoPower = 4, RetestRefuse = 5, "
       "RetestFail = 6, StartFail = 7, CalibrationLevel = , TimeRetest2 = , Gprs = , "
       "AllowedTimeBlock = , RetestRequiredAfterEngineIsTurnedOff = , "
       "NeedBreathTestDuringOverridePeriod =  }"},
      {"conditions, 44 bytes", ConditionsAt(4, 18), Reply(0xE0, Bytes(39, 0)),
       "kt450::InterlockReadException: Wrong buffer length for ParseConditions, expected: 45, "
       "actual: 44"},
      {"options", Alternatives_,
       Reply(0x62, {0x05, 0x02, 0xEE, 0xEE, 0x30, 0x09, 0xEE, 0xEE, 0x34, 0x12}),
       "Alternatives { TestUnit = Milligrams100Liters, TestMode = PassOrFail, AlarmDensity = 48, "
       "BlowAmount = 9, ServiceFix = 4660 }"},
      {"options, wrong identifier", Alternatives_, Reply(0x5B, Bytes(10, 0)),
       "kt450::InterlockReadException: Wrong id signature for ParseAlternatives, expected: 98, "
       "actual: 91"},
      {"gyroscope", Gyroscope_, Reply(0x67, {0x03, 0xC8, 0x00, 0x14, 0x05}),
       "Gyroscope { Sensitivity = Hard }"},
      {"gyroscope, 9 bytes", Gyroscope_, Reply(0x67, {0x03, 0xC8, 0x00, 0x14}),
       "kt450::InterlockReadException: Wrong buffer length for ParseGyroscope, expected: 10, "
       "actual: 9"},
  });
}

TEST(ReplyParsers, ServiceDiagnosticsAndLanguage) {
  ExpectOutcomes({
      {"service, long form", Service_,
       Reply(0x64, {24, 3, 5, 14, 7, 0xEE, 1, 0x2C, 0x01, 1, 2, 3, 4, 1, 9, 8, 7, 6}),
       "Service { Pincode = 1234, OverridePincodeTime = 300, OverridePincodeActive = True, "
       "EnginePincode = 9876, EnginePincodeActive = True, ServiceTime = 03/05/2024 14:07:00 }"},
      {"service, short form has no engine pin", Service_,
       Reply(0x64, {24, 3, 5, 14, 7, 0xEE, 0, 0, 0, 0, 0, 0, 7}),
       "Service { Pincode = 7, OverridePincodeTime = 0, OverridePincodeActive = False, "
       "EnginePincode = , EnginePincodeActive = , ServiceTime = 03/05/2024 14:07:00 }"},
      {"service, invalid date is the zero date-time", Service_,
       Reply(0x64, {0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9}),
       "Service { Pincode = 9999, OverridePincodeTime = 0, OverridePincodeActive = False, "
       "EnginePincode = , EnginePincodeActive = , ServiceTime = 01/01/0001 00:00:00 }"},
      {"service, 19 bytes", Service_, Reply(0x64, Bytes(14, 0)),
       "kt450::InterlockReadException: Wrong buffer length for ParseService, expected: 23 or 18, "
       "actual: 19"},
      {"diagnostics", Diagnostics_,
       Reply(0x68, {0x01, 0x10, 0x27, 24,   12,   31,   23, 59, 58, 0x02, 0x01, 1,
                    0,    1,    0xFA, 0x00, 0xE8, 0x03, 1,  2,  3,  4,    5,    77}),
       "Diagnostics { Variant = Controlbox, CBVat = 10000, DateTime = 12/31/2024 23:59:58, "
       "GSensorData = 258, ReadACC = 1, ReadTacho = 0, ReadEmPort = 1, CBTemper = 250, HSVat = "
       "1000, RetestRefuse = 1, RetestFail = 2, StarterTestFail = 3, StartWithoutApproved = 4, "
       "NoPower = 5, MemoryUsage = 77 }"},
      {"diagnostics, second out of range", Diagnostics_,
       Reply(0x68,
             {0x02, 0, 0, 24, 12, 31, 23, 59, 60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       "Diagnostics { Variant = Handset, CBVat = 0, DateTime = 01/01/0001 00:00:00, GSensorData = "
       "0, ReadACC = 0, ReadTacho = 0, ReadEmPort = 0, CBTemper = 0, HSVat = 0, RetestRefuse = 0, "
       "RetestFail = 0, StarterTestFail = 0, StartWithoutApproved = 0, NoPower = 0, MemoryUsage = "
       "0 }"},
      {"diagnostics, wrong identifier", Diagnostics_, Reply(0x5E, Bytes(24, 0)),
       "kt450::InterlockReadException: Wrong id signature for ParseDiagnostics, expected: 104, "
       "actual: 94"},
      {"language version", Language, Reply(0xD3, {0x01, 0x12}),
       "LanguageVersion { VersionMajor = 1, VersionMinor = 12 }"},
      {"language version, not BCD", Language, Reply(0xD3, {0x01, 0xC0}),
       "kt450::FormatException: The input string 'c0' was not in a correct format."},
      {"language version, wrong identifier", Language, Reply(0xD2, {0x01, 0x12}),
       "kt450::InterlockReadException: Wrong id signature for ParseLanguagePackVersion, "
       "expected: 211, actual: 210"},
      {"language result, any identifier", LangResult, Reply(0x00, {0x01}), "True"},
      {"language result negative", LangResult, Reply(0xD4, {0x00}), "False"},
      {"language result, 7 bytes", LangResult, Reply(0xD4, {0x01, 0x00}),
       "kt450::InterlockReadException: Wrong buffer length for ParseGetLangResult, expected: 6, "
       "actual: 7"},
  });
}

TEST(ReplyParsers, ShortInputsFailOnTheirLength) {
  const std::vector<std::pair<Parse, std::string>> parsers = {
      {Details_, "ParseDetails, expected: 24 or 26"},
      {Info, "ParseInfo, expected: 14 or 12"},
      {Model_, "ParseModel, expected: 6"},
      {ConfigurationAt(4, 18), "ParseConfiguration, expected: 24"},
      {Alternatives_, "ParseAlternatives, expected: 15"},
      {ConditionsAt(4, 18), "ParseConditions, expected: 45"},
      {Service_, "ParseService, expected: 23 or 18"},
      {Gyroscope_, "ParseGyroscope, expected: 10"},
      {Diagnostics_, "ParseDiagnostics, expected: 29"},
      {Language, "ParseLanguagePackVersion, expected: 7"},
      {LangResult, "ParseGetLangResult, expected: 6"},
  };
  for (const auto& [parse, text] : parsers) {
    for (const Bytes& input : {Bytes{}, Bytes{0x02}, Bytes{0x02, 0x60, 0x00}}) {
      EXPECT_EQ(Outcome(parse, input), "kt450::InterlockReadException: Wrong buffer length for " +
                                           text + ", actual: " + std::to_string(input.size()));
    }
  }
}

TEST(ReplyParsers, InvalidPincodesBecomeZeroAndAreLoggedMasked) {
  struct Case {
    Bytes pin, enginePin;
    std::int16_t pincode, enginePincode;
    std::vector<std::string> logged;  // masked buffers, service pin first
  };
  const std::string service = "Invalid pincode in lock. Reinterpreting it as 0. {Buffer}";
  const std::string engine = "Invalid engine pincode in lock. Reinterpreting it as 0. {Buffer}";
  const Case cases[] = {
      {{0, 0, 0, 0}, {9, 9, 9, 9}, 0, 9999, {}},
      {{10, 0, 0, 0}, {0, 0, 4, 2}, 0, 42, {service + " 10,*,*,*"}},
      // 70000 would wrap to 4464 in 16 bits
      {{70, 0, 0, 0}, {0, 0, 0, 1}, 0, 1, {service + " 70,*,*,*"}},
      {{1, 2, 3, 4}, {9, 9, 9, 10}, 1234, 0, {engine + " *,*,*,10"}},
      {{255, 255, 255, 255},
       {0, 100, 200, 0},
       0,
       0,
       {service + " 255,255,255,255", engine + " *,100,200,*"}},
  };
  for (const auto& c : cases) {
    RecordingLogger logger;
    const Parser logging(&logger);
    const auto reply =
        Reply(0x64, Concat({{24, 3, 5, 14, 7, 0, 0, 0, 0}, c.pin, {1}, c.enginePin}));
    const auto parsed = logging.ParseService(reply);
    EXPECT_EQ(parsed.Pincode, c.pincode);
    EXPECT_EQ(parsed.EnginePincode, c.enginePincode);
    std::vector<std::string> logged;
    for (const auto& line : logger.lines) {
      EXPECT_EQ(line.level, LogLevel::Error);
      ASSERT_EQ(line.values.size(), 1u);
      logged.push_back(line.messageTemplate + " " + line.values[0]);
    }
    EXPECT_EQ(logged, c.logged) << ::testing::PrintToString(c.pin);
  }
  // Without a logger the same reply parses the same way.
  const auto reply = Reply(0x64, Concat({{24, 3, 5, 14, 7, 0, 0, 0, 0}, {10, 0, 0, 0}}));
  EXPECT_EQ(parser.ParseService(reply).Pincode, 0);
}

TEST(ReplyParsers, DateBytesAreBinaryFrom2000) {
  struct Case {
    std::uint8_t year, month, day, hour, minute;
    std::optional<std::uint8_t> second;
    std::string expected;
  };
  const Case cases[] = {
      {24, 2, 29, 23, 59, 59, "02/29/2024 23:59:59"},
      {0, 1, 1, 0, 0, std::nullopt, "01/01/2000 00:00:00"},
      {255, 12, 31, 0, 0, 0, "12/31/2255 00:00:00"},
      {0, 0, 0, 0, 0, std::nullopt, "01/01/0001 00:00:00"},
      {23, 2, 29, 0, 0, 0, "01/01/0001 00:00:00"},
      {24, 1, 32, 0, 0, 0, "01/01/0001 00:00:00"},
      {24, 13, 1, 0, 0, 0, "01/01/0001 00:00:00"},
      {24, 1, 1, 24, 0, 0, "01/01/0001 00:00:00"},
      {24, 1, 1, 0, 60, 0, "01/01/0001 00:00:00"},
      {24, 1, 1, 0, 0, 60, "01/01/0001 00:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        Parser::ParseBytesAsDate(c.year, c.month, c.day, c.hour, c.minute, c.second).ToString(),
        c.expected);
  }
}

TEST(CalibrationFrames, StatusNeedsItsIdentifierAnd18Bytes) {
  Bytes status{0x02, 0x15, 0x0D, 0x03, 0x08, 0x02, 0x09, 0x03, 120, 35, 1, 2, 3, 0xC1, 4, 5, 6, 7};
  CalibrationStatus parsed;
  ASSERT_TRUE(parser.TryParseCalibrationStatus(status, parsed));
  EXPECT_EQ(ToString(parsed),
            "CalibrationStatus { WorkingStatus = WarmingUp, BlowWait, WorkingMode = Calibration, "
            "WorkingLock = OverrideState, ControlCommand = StarterRelayOnOrOff, BuzzerOnOrOff, "
            "WarningAlarm = CalibrationPeriodEnd, ServicePeriodEnd, HandsetInputVoltage = 120, "
            "HandsetTemperature = 35, ResetRefuse = 1, RetestFail = 2, StarterTestFail = 3, "
            "CorvaneOption = 193, GprsRetest = 4, ForceOverride = 5, EmergencyHeat = 6, "
            "BlockingMode = 7 }");

  Bytes longer = status;
  longer.resize(27, 0xEE);
  CalibrationStatus fromLonger;
  ASSERT_TRUE(parser.TryParseCalibrationStatus(longer, fromLonger));
  EXPECT_EQ(fromLonger, parsed);

  const Bytes rejected[] = {
      {},
      {0x02},
      {0x02, 0x15},
      Bytes(status.begin(), status.end() - 1),
      Concat({{0x02, 0x16}, Bytes(16, 0)}),
  };
  for (const auto& frame : rejected) {
    CalibrationStatus untouched;
    untouched.BlockingMode = 99;
    EXPECT_FALSE(parser.TryParseCalibrationStatus(frame, untouched)) << frame.size();
    EXPECT_EQ(untouched.BlockingMode, 99);
  }
}

TEST(CalibrationFrames, ResultIsBigEndian) {
  struct Case {
    Bytes frame;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {{0x02, 0x16, 0x04, 0x01, 0xF4, 0x00, 0x03, 0x08, 0x02},
       "CalibrationResult { Density = 500, Phase = C, WorkingMode = Calibration, AlarmStatus = "
       "Fail }"},
      {{0x02, 0x16, 0x04, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00, 0xAA, 0xBB},
       "CalibrationResult { Density = 65535, Phase = 256, WorkingMode = None, AlarmStatus = None "
       "}"},
      {{0x02, 0x16, 0x04, 0x01, 0xF4, 0x00, 0x03, 0x08}, std::nullopt},
      {{0x02, 0x15, 0x04, 0x01, 0xF4, 0x00, 0x03, 0x08, 0x02}, std::nullopt},
      {{0x02, 0x16}, std::nullopt},
      {{0x16}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    CalibrationResult result;
    const bool parsed = parser.TryParseCalibrationResult(c.frame, result);
    EXPECT_EQ(parsed ? std::optional<std::string>(ToString(result)) : std::nullopt, c.expected)
        << ::testing::PrintToString(c.frame);
  }
}

// A log row with its check byte.
Bytes Row(Bytes nine) {
  std::uint8_t sum = 0;
  for (const auto byte : nine) sum = static_cast<std::uint8_t>(sum + byte);
  nine.push_back(sum);
  return nine;
}

Bytes LittleEndian32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

TEST(EventLog, RowsTotalsAndRawData) {
  const Bytes header{0x1C, 0x00, 0x00, 0x00};
  const Bytes first = Row({24, 3, 5, 14, 7, 9, 16, 0, 12});           // sum 90
  const Bytes second = Row({24, 12, 31, 23, 59, 59, 250, 255, 255});  // sum 968, unknown event
  Bytes badCheck = Row({0, 0, 0, 0, 0, 0, 0x99, 1, 2});               // sum 156, invalid date
  badCheck[9] ^= 1;

  const auto log = parser.ParseLog(Concat({header, first, second, badCheck, LittleEndian32(1214)}));
  EXPECT_TRUE(log.IsValid);
  ASSERT_TRUE(log.Rows.has_value());
  ASSERT_EQ(log.Rows->size(), 3u);
  EXPECT_EQ(ToString((*log.Rows)[0]),
            "Row { Timestamp = 03/05/2024 14:07:09, EventType = TestOK, Data1 = 0, Data2 = 12, "
            "IsValid = True }");
  EXPECT_EQ(ToString((*log.Rows)[1]),
            "Row { Timestamp = 12/31/2024 23:59:59, EventType = 250, Data1 = 255, Data2 = 255, "
            "IsValid = True }");
  EXPECT_EQ(ToString((*log.Rows)[2]),
            "Row { Timestamp = 01/01/0001 00:00:00, EventType = Calibration, Data1 = 1, Data2 = "
            "2, IsValid = False }");
  ASSERT_EQ(log.RawData.size(), 3u);
  EXPECT_EQ(log.RawData[1], (std::vector<std::int32_t>(second.begin(), second.end())));

  const auto wrongTotal = parser.ParseLog(Concat({header, first, LittleEndian32(91)}));
  EXPECT_FALSE(wrongTotal.IsValid);
  EXPECT_TRUE((*wrongTotal.Rows)[0].IsValid);
  // The total is the full sum of the rows, not cut to 8 bits.
  EXPECT_FALSE(parser.ParseLog(Concat({header, second, LittleEndian32(968 & 0xFF)})).IsValid);
}

TEST(EventLog, EmptyAndMalformedStreams) {
  const auto empty = parser.ParseLog(Bytes(8, 0));
  EXPECT_TRUE(empty.IsValid);
  ASSERT_TRUE(empty.Rows.has_value());
  EXPECT_TRUE(empty.Rows->empty());
  EXPECT_TRUE(empty.RawData.empty());
  EXPECT_FALSE(parser.ParseLog(Concat({Bytes(4, 0), LittleEndian32(1)})).IsValid);

  for (std::size_t size = 0; size < 8; ++size) {
    EXPECT_THROW(parser.ParseLog(Bytes(size, 0)), ArgumentOutOfRangeException) << size;
  }
  for (const std::size_t size : {9, 17, 19, 27}) {
    try {
      parser.ParseLog(Bytes(size, 0));
      ADD_FAILURE() << size << " bytes were accepted";
    } catch (const InterlockReadException& error) {
      EXPECT_EQ(std::string(error.what()), "Invalid Log Length");
    }
  }
}

}  // namespace
}  // namespace kt450
