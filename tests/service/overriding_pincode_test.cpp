// The reading of the override PIN text of a settings import.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "model/errors.hpp"
#include "service/app/settings_import.hpp"

namespace kt450::service {
namespace {

TEST(SettingsImportHelpers, OverridingPincodeReadsAsASigned16BitInteger) {
  struct Case {
    std::string text;
    std::optional<int> expected;  // none: the error named below
    const char* error;
  };
  const char* format = "The input string was not in a correct format.";
  const char* overflow = "Value was either too large or too small for an Int16.";
  const Case cases[] = {
      {"1234", 1234, nullptr},
      {" \t 42 \r\n", 42, nullptr},
      {"+7", 7, nullptr},
      {"-7", -7, nullptr},
      {"-0", 0, nullptr},
      {"0009999", 9999, nullptr},
      {"32767", 32767, nullptr},
      {"-32768", -32768, nullptr},
      {"32768", std::nullopt, overflow},
      {"-32769", std::nullopt, overflow},
      {"99999999999999999999", std::nullopt, overflow},
      {"abcd", std::nullopt, format},
      {"12a", std::nullopt, format},
      {"99999x", std::nullopt, format},  // a malformed text is a format error, however long
      {"1 2", std::nullopt, format},
      {"1,000", std::nullopt, format},
      {"1.0", std::nullopt, format},
      {"- 1", std::nullopt, format},
      {"+-1", std::nullopt, format},
      {"-", std::nullopt, format},
      {"", std::nullopt, format},
      {"0x10", std::nullopt, format},
      {"\xC2\xA0"
       "12",
       std::nullopt, format},  // no-break space is not allowed around digits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text '" + c.text + "'");
    if (c.expected) {
      EXPECT_EQ(ParseOverridingPincode(c.text), *c.expected);
      continue;
    }
    try {
      ParseOverridingPincode(c.text);
      ADD_FAILURE() << "no error";
    } catch (const FormatException& e) {
      EXPECT_EQ(c.error, format);
      EXPECT_STREQ(e.what(), format);
    } catch (const OverflowException& e) {
      EXPECT_EQ(c.error, overflow);
      EXPECT_STREQ(e.what(), overflow);
    }
  }
}

}  // namespace
}  // namespace kt450::service
