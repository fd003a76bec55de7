#include "service/host/binding.hpp"

#include <exception>
#include <string>
#include <vector>

#include "service/host/bad_http_request.hpp"

namespace kt450::service {
namespace {

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

void LogOrThrowExceptionHelper::Log(int eventId, std::string_view messageTemplate,
                                    std::initializer_list<std::string_view> values,
                                    const std::exception* error) const {
  if (!logger_ || !logger_->IsEnabled(LogLevel::Debug)) return;
  std::vector<std::string> printed(values.begin(), values.end());
  logger_->Write(LogLevel::Debug, eventId, messageTemplate, printed, error);
}

void LogOrThrowExceptionHelper::RequestBodyIOException(const std::exception& error) const {
  Log(1, "Reading the request body failed with an IOException.", {}, &error);
}

void LogOrThrowExceptionHelper::InvalidJsonRequestBody(std::string_view parameterType,
                                                       std::string_view parameterName,
                                                       const std::exception& error) const {
  if (shouldThrow_) {
    std::throw_with_nested(BadHttpRequestException(
        "Failed to read parameter " +
            Quoted(std::string(parameterType) + " " + std::string(parameterName)) +
            " from the request body as JSON.",
        400));
  }
  Log(2,
      "Failed to read parameter \"{ParameterType} {ParameterName}\" from the request body as JSON.",
      {parameterType, parameterName}, &error);
}

void LogOrThrowExceptionHelper::ParameterBindingFailed(std::string_view parameterType,
                                                       std::string_view parameterName,
                                                       std::string_view sourceValue) const {
  if (shouldThrow_) {
    throw BadHttpRequestException(
        "Failed to bind parameter " +
            Quoted(std::string(parameterType) + " " + std::string(parameterName)) + " from " +
            Quoted(sourceValue) + ".",
        400);
  }
  Log(3, "Failed to bind parameter \"{ParameterType} {ParameterName}\" from \"{SourceValue}\".",
      {parameterType, parameterName, sourceValue});
}

void LogOrThrowExceptionHelper::RequiredParameterNotProvided(std::string_view parameterType,
                                                             std::string_view parameterName,
                                                             std::string_view source) const {
  if (shouldThrow_) {
    throw BadHttpRequestException(
        "Required parameter " +
            Quoted(std::string(parameterType) + " " + std::string(parameterName)) +
            " was not provided from " + std::string(source) + ".",
        400);
  }
  Log(4, "Required parameter \"{ParameterType} {ParameterName}\" was not provided from {Source}.",
      {parameterType, parameterName, source});
}

void LogOrThrowExceptionHelper::ImplicitBodyNotProvided(std::string_view parameterName) const {
  if (shouldThrow_) {
    throw BadHttpRequestException(
        "Implicit body inferred for parameter " + Quoted(parameterName) +
            " but no body was provided. Did you mean to use a Service instead?",
        400);
  }
  Log(5,
      "Implicit body inferred for parameter \"{ParameterName}\" but no body was provided. Did you mean to "
      "use a Service instead?",
      {parameterName});
}

void LogOrThrowExceptionHelper::UnexpectedJsonContentType(
    std::optional<std::string_view> contentType) const {
  if (shouldThrow_) {
    throw BadHttpRequestException(
        "Expected a supported JSON media type but got " + Quoted(contentType.value_or("")) + ".",
        415);
  }
  Log(6, "Expected a supported JSON media type but got \"{ContentType}\".",
      {contentType.value_or("(none)")});
}

}  // namespace kt450::service
