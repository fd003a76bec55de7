#include <gtest/gtest.h>

#include "contract/json_contract.hpp"
#include "tests/model/records_only_scope.hpp"

namespace kt450 {
namespace {

RecordsOnlyScope Connected() {
  RecordsOnlyScope scope;
  scope.firmware = FirmwareVersion{4, 16, DateTime::Create(2024, 3, 5), 0};
  scope.details =
      Details{"HS123456", "CB654321", KT450Variant::Handset, ProgramVariant::None, Change::None};
  return scope;
}

constexpr const char* Identity =
    R"("model":1,"firmwareVersion":{"versionMajor":4,"versionMinor":16,"lastServiceDate":"2024-03-05T00:00:00","density":0},"details":{"handsetSerialNumber":"HS123456","controlboxSerialNumber":"CB654321","variant":2,"programVariant":0,"change":0})";

TEST(SessionView, RightAfterConnectingOnlyTheIdentity) {
  const RecordsOnlyScope scope = Connected();
  EXPECT_EQ(WriteJson(scope, JsonChannel::Http()), "{" + std::string(Identity) + "}");
}

TEST(SessionView, RecordsAppearInInterfaceOrderOnceRead) {
  RecordsOnlyScope scope = Connected();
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
  RecordsOnlyScope scope = Connected();
  scope.details = Details{};
  const std::string json = WriteJson(scope, JsonChannel::Defaults());
  EXPECT_EQ(
      json,
      R"({"Model":1,"FirmwareVersion":{"VersionMajor":4,"VersionMinor":16,"LastServiceDate":"2024-03-05T00:00:00","Density":0},"Details":{"HandsetSerialNumber":null,"ControlboxSerialNumber":null,"Variant":0,"ProgramVariant":0,"Change":0},"Configuration":null,"Conditions":null,"Gyroscope":null,"Alternatives":null,"LastService":null,"Diagnostics":null,"LanguageVersion":null})");
}

}  // namespace
}  // namespace kt450
