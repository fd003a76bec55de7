#include "model/log_message.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/records.hpp"
#include "tests/model/recording_logger.hpp"

namespace kt450 {
namespace {

TEST(LogMessage, PrintsEachValueInItsPrintableForm) {
  RecordingLogger logger(LogLevel::Debug);
  Gyroscope gyroscope;
  gyroscope.Sensitivity = GyroscopeSensitivity::Hard;
  const std::uint8_t byte = 7;
  LogMessage(&logger, LogLevel::Information, "{A} {B} {C} {D} {E} {F}", byte, true,
             std::optional<int>(), gyroscope, std::string("text"), "literal");
  ASSERT_EQ(logger.lines.size(), 1u);
  EXPECT_EQ(logger.lines[0].level, LogLevel::Information);
  EXPECT_EQ(logger.lines[0].messageTemplate, "{A} {B} {C} {D} {E} {F}");
  EXPECT_EQ(logger.lines[0].values,
            (std::vector<std::string>{"7", "True", "", "Gyroscope { Sensitivity = Hard }", "text",
                                      "literal"}));
  EXPECT_EQ(logger.lines[0].error, "");
}

TEST(LogMessage, AttachesTheError) {
  RecordingLogger logger(LogLevel::Debug);
  LogMessage(&logger, LogLevel::Error, std::runtime_error("boom"), "Unable to convert enum");
  ASSERT_EQ(logger.lines.size(), 1u);
  EXPECT_TRUE(logger.lines[0].values.empty());
  EXPECT_EQ(logger.lines[0].error, "boom");
}

TEST(LogMessage, SkipsDisabledLevelsAndAbsentLoggers) {
  RecordingLogger logger(LogLevel::Warning);
  LogMessage(&logger, LogLevel::Debug, "{Value}", 1);
  LogMessage(&logger, LogLevel::Information, std::runtime_error("x"), "{Value}", 1);
  EXPECT_TRUE(logger.lines.empty());
  LogMessage(nullptr, LogLevel::Error, "{Value}", 1);
  LogMessage(nullptr, LogLevel::Error, std::runtime_error("x"), "{Value}", 1);
}

}  // namespace
}  // namespace kt450
