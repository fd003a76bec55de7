#include "device/validation.hpp"

#include <algorithm>

namespace kt450 {
namespace {

// Every failure of this service is an error; no rule declares a lesser severity.
constexpr std::string_view Severity = "Error";

std::string FailureText(const std::vector<ValidationFailure>& errors, bool masked) {
  std::string text = "Validation failed: ";
  for (const auto& failure : errors) {
    text += "\r\n -- ";
    text += failure.PropertyName;
    text += ": ";
    text += masked ? failure.MaskedErrorMessage : failure.ErrorMessage;
    text += " Severity: ";
    text += Severity;
  }
  return text;
}

bool IsCapital(char c) { return c >= 'A' && c <= 'Z'; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

ValidationException::ValidationException(std::vector<ValidationFailure> errors)
    : Exception(FailureText(errors, false)),
      errors_(std::move(errors)),
      masked_(FailureText(errors_, true)) {}

ValidationException::ValidationException(const std::string& message)
    : Exception(message), masked_(message) {}

namespace validation {

std::string DisplayName(std::string_view name) {
  std::string text;
  text.reserve(name.size() + 5);
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool nextIsCapital = i + 1 < name.size() && IsCapital(name[i + 1]);
    if (IsCapital(c)) {
      const bool afterWord = i > 1 && !IsCapital(name[i - 1]);
      const bool startsWord = i + 1 < name.size() && !nextIsCapital;
      if (afterWord || startsWord) text += ' ';
    }
    if (c != '.' || !nextIsCapital) text += c;
  }
  const auto first = std::find_if_not(text.begin(), text.end(), IsBlank);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), IsBlank).base();
  return first < last ? std::string(first, last) : std::string();
}

std::size_t Utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t width = lead < 0x80                      ? 1
                              : (lead >> 5) == 0x06            ? 2
                              : (lead >> 4) == 0x0E            ? 3
                              : (lead >= 0xF0 && lead <= 0xF4) ? 4
                                                               : 0;
    bool whole = width != 0 && i + width <= utf8.size();
    for (std::size_t k = 1; whole && k < width; ++k) {
      whole = (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
    }
    if (!whole) {
      // A malformed byte decodes to one replacement character.
      ++units;
      ++i;
      continue;
    }
    units += width == 4 ? 2 : 1;  // beyond the basic plane: a surrogate pair
    i += width;
  }
  return units;
}

std::string FormatMessage(std::string_view messageTemplate, const Placeholders& placeholders) {
  std::string text;
  std::size_t i = 0;
  while (i < messageTemplate.size()) {
    const auto open = messageTemplate.find('{', i);
    if (open == std::string_view::npos) break;
    const auto close = messageTemplate.find('}', open);
    if (close == std::string_view::npos) break;
    text.append(messageTemplate.substr(i, open - i));
    const auto key = messageTemplate.substr(open + 1, close - open - 1);
    const auto found = std::find_if(placeholders.begin(), placeholders.end(),
                                    [&](const auto& entry) { return entry.first == key; });
    if (found == placeholders.end()) {
      text.append(messageTemplate.substr(open, close - open + 1));
    } else {
      text += found->second;
    }
    i = close + 1;
  }
  text.append(messageTemplate.substr(std::min(i, messageTemplate.size())));
  return text;
}

ValidationFailure MakeFailure(const std::string& propertyName, const std::string& displayName,
                              std::string_view messageTemplate, Placeholders placeholders,
                              const std::optional<std::string>& value, bool secret) {
  placeholders.emplace_back("PropertyName", displayName);
  placeholders.emplace_back("PropertyValue", value.value_or(std::string()));
  ValidationFailure failure;
  failure.PropertyName = propertyName;
  failure.ErrorMessage = FormatMessage(messageTemplate, placeholders);
  if (secret && value) {
    placeholders.back().second = MaskedSecret;
    failure.MaskedErrorMessage = FormatMessage(messageTemplate, placeholders);
  } else {
    failure.MaskedErrorMessage = failure.ErrorMessage;
  }
  return failure;
}

}  // namespace validation
}  // namespace kt450
