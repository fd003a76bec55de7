#pragma once
// The binding-failure reporter shared by the request delegates: outside
// development it logs a Debug event and the caller answers with a bare
// status; in development it raises the bad-request error with the text.

#include <memory>
#include <optional>
#include <string_view>

#include "model/logger.hpp"

namespace kt450::service {

class LogOrThrowExceptionHelper {
 public:
  LogOrThrowExceptionHelper(std::shared_ptr<ILogger> logger, bool shouldThrow)
      : logger_(std::move(logger)), shouldThrow_(shouldThrow) {}

  // Never raises, in any environment.
  void RequestBodyIOException(const std::exception& error) const;
  // Call from inside the handler of the reading error: a raised error
  // carries it nested.
  void InvalidJsonRequestBody(std::string_view parameterType, std::string_view parameterName,
                              const std::exception& error) const;
  void ParameterBindingFailed(std::string_view parameterType, std::string_view parameterName,
                              std::string_view sourceValue) const;
  void RequiredParameterNotProvided(std::string_view parameterType, std::string_view parameterName,
                                    std::string_view source) const;
  void ImplicitBodyNotProvided(std::string_view parameterName) const;
  void UnexpectedJsonContentType(std::optional<std::string_view> contentType) const;

 private:
  void Log(int eventId, std::string_view messageTemplate,
           std::initializer_list<std::string_view> values,
           const std::exception* error = nullptr) const;

  std::shared_ptr<ILogger> logger_;
  bool shouldThrow_;
};

}  // namespace kt450::service
