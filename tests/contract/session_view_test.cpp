#include <gtest/gtest.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <stdexcept>

#include "contract/json_contract.hpp"
#include "model/kt450_scope.hpp"

namespace kt450 {
namespace {

// A session that only holds records; its operations are never called here.
class RecordsOnlyScope : public IKT450Scope {
 public:
  kt450::Model model = kt450::Model::OLED;
  kt450::FirmwareVersion firmware{4, 16, DateTime::Create(2024, 3, 5), 0};
  kt450::Details details{"HS123456", "CB654321", KT450Variant::Handset, ProgramVariant::None,
                         Change::None};
  std::optional<kt450::Configuration> configuration;
  std::optional<kt450::Conditions> conditions;
  std::optional<kt450::Gyroscope> gyroscope;
  std::optional<kt450::Alternatives> alternatives;
  std::optional<Service> lastService;
  std::optional<kt450::Diagnostics> diagnostics;
  std::optional<kt450::LanguageVersion> languageVersion;

  kt450::Model Model() const override { return model; }
  const kt450::FirmwareVersion& FirmwareVersion() const override { return firmware; }
  const kt450::Details& Details() const override { return details; }
  const std::optional<kt450::Configuration>& Configuration() const override {
    return configuration;
  }
  const std::optional<kt450::Conditions>& Conditions() const override { return conditions; }
  const std::optional<kt450::Gyroscope>& Gyroscope() const override { return gyroscope; }
  const std::optional<kt450::Alternatives>& Alternatives() const override { return alternatives; }
  const std::optional<Service>& LastService() const override { return lastService; }
  const std::optional<kt450::Diagnostics>& Diagnostics() const override { return diagnostics; }
  const std::optional<kt450::LanguageVersion>& LanguageVersion() const override {
    return languageVersion;
  }

  [[noreturn]] static void Unused() { throw std::logic_error("not part of the session view"); }
  Awaitable<void> RebootAsync(CancellationToken) override { Unused(); }
  Awaitable<void> CalibrateAsync(CalibrateCommand, CalibrationStatusCallback,
                                 CalibrationResultCallback, CancellationToken) override {
    Unused();
  }
  Awaitable<void> UpdateFirmwareAsync(ByteSpan, PercentageProgress, CancellationToken) override {
    Unused();
  }
  Awaitable<void> DeleteLogHistoryAsync(PercentageProgress, CancellationToken) override { Unused(); }
  Awaitable<Log> LoadLogHistoryAsync(PercentageProgress, CancellationToken) override { Unused(); }
  Awaitable<void> LoadLanguagePackVersionAsync(StepProgress, CancellationToken) override {
    Unused();
  }
  Awaitable<void> LoadDiagnosticsAsync(DiagnosticsCommand, StepProgress,
                                       CancellationToken) override {
    Unused();
  }
  Awaitable<void> LoadConditionsAsync(StepProgress, CancellationToken) override { Unused(); }
  Awaitable<void> LoadConfigurationAsync(StepProgress, CancellationToken) override { Unused(); }
  Awaitable<void> LoadGyroscopeAsync(StepProgress, CancellationToken) override { Unused(); }
  Awaitable<void> LoadLastServiceAsync(StepProgress, CancellationToken) override { Unused(); }
  Awaitable<void> LoadAlternativesAsync(StepProgress, CancellationToken) override { Unused(); }
  Awaitable<void> EndServiceAsync(EndServiceCommand, DateTimeProgress, CancellationToken) override {
    Unused();
  }
  Awaitable<void> UpdateLanguagePackAsync(ByteSpan, PercentageProgress,
                                          CancellationToken) override {
    Unused();
  }
  Awaitable<void> SetConditionsAsync(SetConditionsCommand, StepProgress,
                                     CancellationToken) override {
    Unused();
  }
  Awaitable<void> SetConfigurationAsync(SetConfigurationCommand, StepProgress,
                                        CancellationToken) override {
    Unused();
  }
  Awaitable<void> SetDetailsAsync(SetDetailsCommand, StepProgress, CancellationToken) override {
    Unused();
  }
  Awaitable<void> SetGyroscopeAsync(SetGyroscopeCommand, StepProgress, CancellationToken) override {
    Unused();
  }
  Awaitable<void> SetAlternativesAsync(SetAlternativesCommand, StepProgress,
                                       CancellationToken) override {
    Unused();
  }
  Awaitable<void> SetTimeAsync(DateTime, DateTimeProgress, CancellationToken) override { Unused(); }
  Awaitable<void> DisposeAsync() override { Unused(); }
};

constexpr const char* Identity =
    R"("model":1,"firmwareVersion":{"versionMajor":4,"versionMinor":16,"lastServiceDate":"2024-03-05T00:00:00","density":0},"details":{"handsetSerialNumber":"HS123456","controlboxSerialNumber":"CB654321","variant":2,"programVariant":0,"change":0})";

TEST(SessionView, RightAfterConnectingOnlyTheIdentity) {
  RecordsOnlyScope scope;
  EXPECT_EQ(WriteJson(scope, JsonChannel::Http()), "{" + std::string(Identity) + "}");
}

TEST(SessionView, RecordsAppearInInterfaceOrderOnceRead) {
  RecordsOnlyScope scope;
  scope.model = static_cast<kt450::Model>(7);
  scope.languageVersion = LanguageVersion{2, 1};
  scope.configuration = Configuration{};
  scope.gyroscope = Gyroscope{GyroscopeSensitivity::Soft};
  scope.lastService = Service{};
  const std::string json = WriteJson(scope, JsonChannel::Http());
  EXPECT_TRUE(json.starts_with(R"({"model":7,"firmwareVersion":)")) << json;
  const std::string tail =
      R"(,"configuration":{"dataStorage":0,"retest1":0,"retest2":0,"multiRetest1":0,"multiRetest2":0,"firstBlockingTime":0,"secondBlockingTime":0,"startPeriod":0,"restartPeriod":0,"lockOut":false,"lockOutWarning":0,"circumvention":0,"earlyServiceReset":false,"oemVersion":0,"corvaneOption":0},"gyroscope":{"sensitivity":1},"lastService":{"pincode":0,"overridePincodeTime":0,"overridePincodeActive":false},"languageVersion":{"versionMajor":2,"versionMinor":1}})";
  EXPECT_TRUE(json.ends_with(tail)) << json;
}

TEST(SessionView, EveryRecordOnTheDefaultsChannel) {
  RecordsOnlyScope scope;
  scope.details = Details{};
  const std::string json = WriteJson(scope, JsonChannel::Defaults());
  EXPECT_EQ(json,
            R"({"Model":1,"FirmwareVersion":{"VersionMajor":4,"VersionMinor":16,"LastServiceDate":"2024-03-05T00:00:00","Density":0},"Details":{"HandsetSerialNumber":null,"ControlboxSerialNumber":null,"Variant":0,"ProgramVariant":0,"Change":0},"Configuration":null,"Conditions":null,"Gyroscope":null,"Alternatives":null,"LastService":null,"Diagnostics":null,"LanguageVersion":null})");
}

}  // namespace
}  // namespace kt450
