#pragma once

#include <string>
#include <string_view>

namespace kt450::service {

// Logger categories of the HTTP host itself. The logging rules discard the
// host's messages at Info and below, and the exception stage's own reports.
inline constexpr std::string_view kHostCategoryPrefix = "kt450::http::";
inline constexpr std::string_view kHostCategory = "kt450::http::Host";
inline constexpr std::string_view kExceptionStageCategory = "kt450::http::ExceptionHandlerStage";
inline constexpr std::string_view kRequestBindingCategory = "kt450::http::RequestBinding";

struct LoggingConfiguration {
  // The embedded logging configuration with the folder name and the minimum
  // level filled in. The folder name is escaped for JSON, so that any name
  // gives a readable configuration.
  static std::string LOGGING_CONFIGURATION(std::string_view folderName, bool isDevelopment);
};

}  // namespace kt450::service
