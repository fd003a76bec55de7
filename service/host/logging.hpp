#pragma once
// Logging of the service on spdlog, configured from the embedded JSON text:
// targets with their layouts, and rules that route each message by logger
// name and level. Loggers are made once per category and implement the
// model's ILogger seam.

#include <exception>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "model/logger.hpp"

namespace kt450::service {

struct LoggingOptions {
  // What "${specialfolder:folder=ApplicationData}" stands for.
  std::filesystem::path ApplicationDataFolder;
  // The logging's own diagnostic log; none when empty.
  std::filesystem::path InternalLogFile;
  bool InternalLogToConsole = false;
};

class ILoggerFactory {
 public:
  virtual ~ILoggerFactory() = default;
  virtual std::shared_ptr<ILogger> CreateLogger(std::string_view category) = 0;
};

class LoggerFactory final : public ILoggerFactory {
 public:
  // Reads the section "NLog" of the configuration; throws
  // kt450::FormatException when the text is not usable.
  LoggerFactory(std::string_view configurationJson, LoggingOptions options);
  ~LoggerFactory();
  LoggerFactory(const LoggerFactory&) = delete;
  LoggerFactory& operator=(const LoggerFactory&) = delete;

  // The logger of a category; the rules are resolved for it here, once.
  // Loggers keep the factory's targets alive.
  std::shared_ptr<ILogger> CreateLogger(std::string_view category) override;

  struct Impl;  // shared by the factory and its loggers

 private:
  std::shared_ptr<Impl> impl_;
};

// Fills the named placeholders of a message template with the values in
// order ("{{" and "}}" stand for braces), each with its control characters
// escaped as EscapeControlCharacters does (the values come from outside: a
// request, the interlock, the system; only the template is ours); a
// placeholder without a value is left as written.
std::string RenderMessageTemplate(std::string_view messageTemplate,
                                  std::span<const std::string> values);

// `text` with its control characters escaped, so that no value can end or
// split a log line: CR as \r, LF as \n, TAB as \t, every other character
// below 0x20 and DEL as \u00XX. Everything else, backslashes included, stays
// as it is.
std::string EscapeControlCharacters(std::string_view text);

// The printable form of an error as log lines show it: its kind, ": ", its
// message, and each nested error after " ---> ".
std::string ExceptionText(const std::exception& error);

}  // namespace kt450::service
