#include <gtest/gtest.h>

#include <boost/mp11/algorithm.hpp>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "model/commands.hpp"
#include "model/records.hpp"
#include "tests/model/print_to.hpp"

namespace kt450 {
namespace {

// Changes one member to a different value of its type, whatever the type.
template <typename T>
void Perturb(T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    value = !value;
  } else if constexpr (std::is_integral_v<T>) {
    value = static_cast<T>(value + 1);
  } else if constexpr (std::is_enum_v<T>) {
    value = static_cast<T>(static_cast<std::underlying_type_t<T>>(value) + 1);
  } else if constexpr (std::is_same_v<T, std::string>) {
    value += "x";
  } else if constexpr (std::is_same_v<T, DateTime>) {
    value = value.Add(DateTime::TickDuration(1));
  } else {
    static_assert(std::is_same_v<T, void>, "no perturbation for this member type");
  }
}

template <typename T>
void Perturb(std::optional<T>& value) {
  if (value) {
    value.reset();
  } else {
    value.emplace();
  }
}

template <typename T>
class RecordEquality : public ::testing::Test {};

// Expected member counts catch a member left out of a record's description,
// which would silently drop it from equality, hashing, the log and JSON.
template <typename T, std::size_t N>
struct Counted {
  using Type = T;
  static constexpr std::size_t Members = N;
};

using RecordTypes =
    ::testing::Types<Counted<FirmwareVersion, 4>, Counted<Details, 5>, Counted<Configuration, 16>,
                     Counted<Conditions, 13>, Counted<Gyroscope, 1>, Counted<Alternatives, 5>,
                     Counted<Service, 6>, Counted<Diagnostics, 15>, Counted<LanguageVersion, 2>,
                     Counted<CalibrationStatus, 15>, Counted<CalibrationResult, 4>,
                     Counted<Log::Row, 5>, Counted<CalibrateCommand, 1>,
                     Counted<DiagnosticsCommand, 2>, Counted<EndServiceCommand, 7>,
                     Counted<SetAlternativesCommand, 5>, Counted<SetConditionsCommand, 13>,
                     Counted<SetConfigurationCommand, 16>, Counted<SetDetailsCommand, 4>,
                     Counted<SetGyroscopeCommand, 1>>;
TYPED_TEST_SUITE(RecordEquality, RecordTypes);

TYPED_TEST(RecordEquality, EveryMemberTakesPartInEqualityAndHash) {
  using T = typename TypeParam::Type;
  EXPECT_EQ(boost::mp11::mp_size<RecordMembers<T>>::value, TypeParam::Members);
  const T original{};
  EXPECT_EQ(original, T{});
  EXPECT_EQ(std::hash<T>{}(original), std::hash<T>{}(T{}));
  EXPECT_NE(std::optional<T>(original), std::nullopt);
  boost::mp11::mp_for_each<RecordMembers<T>>([&](auto member) {
    T changed = original;
    Perturb(changed.*member.pointer);
    EXPECT_NE(changed, original) << member.name;
    EXPECT_NE(std::hash<T>{}(changed), std::hash<T>{}(original)) << member.name;
    T copy = changed;
    EXPECT_EQ(copy, changed) << member.name;
  });
}

TEST(RecordEquality, DateTimeMembersCompareByTicksOnly) {
  Service a;
  Service b;
  a.ServiceTime = DateTime::Create(2024, 5, 6, 7, 8, 9, 0, DateTimeKind::Utc);
  b.ServiceTime = DateTime::Create(2024, 5, 6, 7, 8, 9, 0, DateTimeKind::Local);
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<Service>{}(a), std::hash<Service>{}(b));
}

TEST(LogRecord, NewLogHasNoRowsAndIsNotValid) {
  const Log log;
  EXPECT_FALSE(log.Rows.has_value());
  EXPECT_FALSE(log.IsValid);
  EXPECT_TRUE(log.RawData.empty());
}

}  // namespace
}  // namespace kt450
