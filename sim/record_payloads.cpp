#include "sim/record_payloads.hpp"

namespace kt450::sim {
namespace {

class Writer {
 public:
  Writer& Byte(std::uint8_t value) {
    bytes_.push_back(value);
    return *this;
  }
  Writer& Word(std::uint16_t value) {
    bytes_.push_back(static_cast<std::uint8_t>(value & 0xFF));
    bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
    return *this;
  }
  template <std::size_t N>
  Writer& Array(const std::array<std::uint8_t, N>& values) {
    bytes_.insert(bytes_.end(), values.begin(), values.end());
    return *this;
  }
  Writer& Date(const DateBytes& date, bool withSecond) {
    Byte(date.year).Byte(date.month).Byte(date.day).Byte(date.hour).Byte(date.minute);
    if (withSecond) Byte(date.second);
    return *this;
  }
  // Exactly `width` bytes: cut, or filled with zero bytes.
  Writer& Text(const std::string& text, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
      bytes_.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
    }
    return *this;
  }
  Bytes Take() { return std::move(bytes_); }

 private:
  Bytes bytes_;
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint8_t Byte() { return bytes_[at_++]; }
  std::uint16_t Word() {
    std::uint16_t low = Byte();
    return static_cast<std::uint16_t>(low | Byte() << 8);
  }
  template <std::size_t N>
  std::array<std::uint8_t, N> Array() {
    std::array<std::uint8_t, N> values{};
    for (auto& value : values) value = Byte();
    return values;
  }
  DateBytes Date(bool withSecond) {
    DateBytes date;
    date.year = Byte();
    date.month = Byte();
    date.day = Byte();
    date.hour = Byte();
    date.minute = Byte();
    date.second = withSecond ? Byte() : 0;
    return date;
  }
  std::string Text(std::size_t width) {
    std::string text;
    for (std::size_t i = 0; i < width; ++i) text += static_cast<char>(Byte());
    return text;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

constexpr std::size_t kConfigurationSize = 19;
constexpr std::size_t kConditionsSize = 40;
constexpr std::size_t kOptionsSize = 10;
constexpr std::size_t kGyroscopeSize = 5;
constexpr std::size_t kServiceLongSize = 18;
constexpr std::size_t kDiagnosticsSize = 24;
constexpr std::size_t kLanguageVersionSize = 2;
constexpr std::size_t kDetailsWriteSize = 19;
constexpr std::size_t kClockSize = 6;
constexpr std::size_t kSerialSize = 8;

void PutLittleEndian32(Bytes& bytes, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

std::uint8_t ToBcd(std::uint8_t decimal) {
  return static_cast<std::uint8_t>((decimal / 10) << 4 | decimal % 10);
}

Bytes DetailsPayload(const Identity& identity, bool longForm) {
  Writer writer;
  writer.Byte(identity.change).Byte(identity.programVariant).Byte(identity.unit);
  writer.Text(identity.handsetSerial, kSerialSize).Text(identity.controlboxSerial, kSerialSize);
  if (longForm) writer.Byte(0).Byte(0);
  return writer.Take();
}

Bytes InfoPayload(const Identity& identity, bool longForm) {
  Writer writer;
  writer.Byte(ToBcd(identity.firmwareMajor)).Byte(ToBcd(identity.firmwareMinor));
  writer.Date(identity.lastServiceDate, false);
  if (longForm) writer.Word(identity.density);
  return writer.Take();
}

Bytes EncodePayload(const Configuration& r) {
  Writer writer;
  writer.Byte(r.dataStorage)
      .Byte(r.retest1)
      .Byte(r.retest2)
      .Byte(r.multiRetest1)
      .Byte(r.multiRetest2);
  writer.Byte(r.firstBlockingTime).Byte(r.secondBlockingTime).Byte(r.earlyServiceRecall);
  writer.Word(r.startPeriod).Word(r.restartPeriod);
  writer.Byte(r.lockOut).Byte(r.lockOutWarning).Byte(r.circumvention).Byte(r.spare);
  writer.Byte(r.earlyServiceReset).Byte(r.oemVersion).Byte(r.corvaneOption);
  return writer.Take();
}

Bytes EncodePayload(const Conditions& r) {
  Writer writer;
  writer.Byte(r.mode).Byte(r.timeRetest).Byte(r.bypass).Byte(r.noPower).Byte(r.retestRefuse);
  writer.Byte(r.retestFail).Byte(r.startFail).Byte(r.calibrationLevel).Byte(r.timeRetest2);
  writer.Byte(r.allowedTimeBlock).Byte(r.gprs).Byte(r.retestRequiredAfterEngineIsTurnedOff);
  writer.Byte(r.needBreathTestDuringOverridePeriod).Array(r.spare);
  return writer.Take();
}

Bytes EncodePayload(const Options& r) {
  Writer writer;
  writer.Byte(r.testUnit).Byte(r.testMode).Array(r.spareBeforeDensity).Byte(r.alarmDensity);
  writer.Byte(r.blowAmount).Array(r.spareBeforeServiceFix).Word(r.serviceFix);
  return writer.Take();
}

Bytes EncodePayload(const Gyroscope& r) {
  Writer writer;
  writer.Byte(r.sensitivity).Array(r.spare);
  return writer.Take();
}

Bytes EncodePayload(const Service& r, bool longForm) {
  Writer writer;
  writer.Date(r.serviceTime, false).Byte(r.variant).Byte(r.overridePincodeActive);
  writer.Word(r.overridePincodeTime).Array(r.pincode);
  if (longForm) writer.Byte(r.enginePincodeActive).Array(r.enginePincode);
  return writer.Take();
}

Bytes EncodePayload(const Diagnostics& r, std::uint8_t unit) {
  Writer writer;
  writer.Byte(unit).Word(r.cbVat).Date(r.dateTime, true).Word(r.gSensorData);
  writer.Byte(r.readAcc).Byte(r.readTacho).Byte(r.readEmPort).Word(r.cbTemper).Word(r.hsVat);
  writer.Byte(r.retestRefuse).Byte(r.retestFail).Byte(r.starterTestFail);
  writer.Byte(r.startWithoutApproved).Byte(r.noPower).Byte(r.memoryUsage);
  return writer.Take();
}

Bytes EncodePayload(const LanguageVersion& r) { return Bytes{r.major, r.minor}; }

std::optional<Configuration> DecodeConfiguration(std::span<const std::uint8_t> payload) {
  if (payload.size() != kConfigurationSize) return std::nullopt;
  Reader in(payload);
  Configuration r;
  r.dataStorage = in.Byte();
  r.retest1 = in.Byte();
  r.retest2 = in.Byte();
  r.multiRetest1 = in.Byte();
  r.multiRetest2 = in.Byte();
  r.firstBlockingTime = in.Byte();
  r.secondBlockingTime = in.Byte();
  r.earlyServiceRecall = in.Byte();
  r.startPeriod = in.Word();
  r.restartPeriod = in.Word();
  r.lockOut = in.Byte();
  r.lockOutWarning = in.Byte();
  r.circumvention = in.Byte();
  r.spare = in.Byte();
  r.earlyServiceReset = in.Byte();
  r.oemVersion = in.Byte();
  r.corvaneOption = in.Byte();
  return r;
}

std::optional<Conditions> DecodeConditions(std::span<const std::uint8_t> payload) {
  if (payload.size() != kConditionsSize) return std::nullopt;
  Reader in(payload);
  Conditions r;
  r.mode = in.Byte();
  r.timeRetest = in.Byte();
  r.bypass = in.Byte();
  r.noPower = in.Byte();
  r.retestRefuse = in.Byte();
  r.retestFail = in.Byte();
  r.startFail = in.Byte();
  r.calibrationLevel = in.Byte();
  r.timeRetest2 = in.Byte();
  r.allowedTimeBlock = in.Byte();
  r.gprs = in.Byte();
  r.retestRequiredAfterEngineIsTurnedOff = in.Byte();
  r.needBreathTestDuringOverridePeriod = in.Byte();
  r.spare = in.Array<27>();
  return r;
}

std::optional<Options> DecodeOptions(std::span<const std::uint8_t> payload) {
  if (payload.size() != kOptionsSize) return std::nullopt;
  Reader in(payload);
  Options r;
  r.testUnit = in.Byte();
  r.testMode = in.Byte();
  r.spareBeforeDensity = in.Array<2>();
  r.alarmDensity = in.Byte();
  r.blowAmount = in.Byte();
  r.spareBeforeServiceFix = in.Array<2>();
  r.serviceFix = in.Word();
  return r;
}

std::optional<Gyroscope> DecodeGyroscope(std::span<const std::uint8_t> payload) {
  if (payload.size() != kGyroscopeSize) return std::nullopt;
  Reader in(payload);
  Gyroscope r;
  r.sensitivity = in.Byte();
  r.spare = in.Array<4>();
  return r;
}

std::optional<Service> DecodeService(std::span<const std::uint8_t> payload) {
  if (payload.size() != kServiceLongSize) return std::nullopt;
  Reader in(payload);
  Service r;
  r.serviceTime = in.Date(false);
  r.variant = in.Byte();
  r.overridePincodeActive = in.Byte();
  r.overridePincodeTime = in.Word();
  r.pincode = in.Array<4>();
  r.enginePincodeActive = in.Byte();
  r.enginePincode = in.Array<4>();
  return r;
}

std::optional<Diagnostics> DecodeDiagnostics(std::span<const std::uint8_t> payload) {
  if (payload.size() != kDiagnosticsSize) return std::nullopt;
  Reader in(payload);
  Diagnostics r;
  in.Byte();
  r.cbVat = in.Word();
  r.dateTime = in.Date(true);
  r.gSensorData = in.Word();
  r.readAcc = in.Byte();
  r.readTacho = in.Byte();
  r.readEmPort = in.Byte();
  r.cbTemper = in.Word();
  r.hsVat = in.Word();
  r.retestRefuse = in.Byte();
  r.retestFail = in.Byte();
  r.starterTestFail = in.Byte();
  r.startWithoutApproved = in.Byte();
  r.noPower = in.Byte();
  r.memoryUsage = in.Byte();
  return r;
}

std::optional<LanguageVersion> DecodeLanguageVersion(std::span<const std::uint8_t> payload) {
  if (payload.size() != kLanguageVersionSize) return std::nullopt;
  return LanguageVersion{payload[0], payload[1]};
}

bool ApplyDetailsWrite(Identity& identity, std::span<const std::uint8_t> payload) {
  if (payload.size() != kDetailsWriteSize) return false;
  Reader in(payload);
  identity.change = in.Byte();
  identity.programVariant = in.Byte();
  in.Byte();
  identity.handsetSerial = in.Text(kSerialSize);
  identity.controlboxSerial = in.Text(kSerialSize);
  return true;
}

std::optional<DateBytes> DecodeClock(std::span<const std::uint8_t> payload) {
  if (payload.size() != kClockSize) return std::nullopt;
  return Reader(payload).Date(true);
}

Bytes EncodeLogRow(const LogRow& row) {
  Writer writer;
  writer.Date(row.time, true).Byte(row.event).Byte(row.data1).Byte(row.data2);
  Bytes bytes = writer.Take();
  std::uint8_t check = 0;
  for (std::uint8_t byte : bytes) check = static_cast<std::uint8_t>(check + byte);
  bytes.push_back(check);
  return bytes;
}

Bytes EncodeLogStream(std::span<const LogRow> rows) {
  Bytes stream;
  PutLittleEndian32(stream, static_cast<std::uint32_t>(rows.size() * 10));
  std::uint32_t total = 0;
  for (const LogRow& row : rows) {
    Bytes bytes = EncodeLogRow(row);
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) total += bytes[i];
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  }
  PutLittleEndian32(stream, total);
  return stream;
}

}  // namespace kt450::sim
