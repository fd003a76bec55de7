// Feeds message templates with named placeholders and values from the input
// to the renderer of log messages, and errors with nested causes to the text
// that log lines show for them. A value can never end or split a line: no
// control character reaches the rendered text unless the template holds it;
// every value the template takes appears in its place, escaped; a
// template without values renders as itself with its doubled braces single.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/errors.hpp"
#include "service/host/logging.hpp"

namespace {

using namespace kt450;

void Require(bool condition) {
  if (!condition) std::abort();
}

bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

bool HasControl(const std::string& text) {
  for (const char c : text) {
    if (IsControl(c)) return true;
  }
  return false;
}

std::string WithSingleBraces(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if ((text[i] == '{' || text[i] == '}') && i + 1 < text.size() && text[i + 1] == text[i]) ++i;
  }
  return out;
}

void CheckTemplate(FuzzedDataProvider& input) {
  const std::string messageTemplate = input.ConsumeRandomLengthString(8192);
  std::vector<std::string> values(input.ConsumeIntegralInRange(0, 8));
  for (auto& value : values) value = input.ConsumeRandomLengthString(4096);

  const std::string rendered = service::RenderMessageTemplate(messageTemplate, values);
  if (!HasControl(messageTemplate)) Require(!HasControl(rendered));
  Require(service::RenderMessageTemplate(messageTemplate, {}) == WithSingleBraces(messageTemplate));
  // A template of literal text (without braces) and one placeholder per
  // value renders as the text with each value escaped in its place.
  std::string built;
  std::string expected;
  for (const auto& value : values) {
    std::string literal = input.ConsumeRandomLengthString(64);
    std::erase_if(literal, [](char c) { return c == '{' || c == '}'; });
    built += literal + "{Value}";
    expected += literal + service::EscapeControlCharacters(value);
  }
  Require(service::RenderMessageTemplate(built, values) == expected);
  if (!HasControl(built)) Require(!HasControl(expected));
}

// An error whose causes nest as deep as the input says, innermost first.
[[noreturn]] void ThrowNested(const std::vector<std::string>& messages, std::size_t depth) {
  if (depth == 0) throw InvalidOperationException(messages[0]);
  try {
    ThrowNested(messages, depth - 1);
  } catch (...) {
    if (depth % 2 == 0) std::throw_with_nested(IOException(messages[depth]));
    std::throw_with_nested(std::runtime_error(messages[depth]));
  }
}

void CheckErrorText(FuzzedDataProvider& input) {
  std::vector<std::string> messages(input.ConsumeIntegralInRange(1, 6));
  for (auto& message : messages) message = input.ConsumeRandomLengthString(1024);
  try {
    ThrowNested(messages, messages.size() - 1);
  } catch (const std::exception& error) {
    const std::string text = service::ExceptionText(error);
    // Outermost first, each cause after the one it caused.
    std::size_t from = 0;
    // The service's own errors keep their whole message; a standard error's
    // message is a C string that ends at its first NUL.
    for (std::size_t depth = messages.size(); depth-- > 0;) {
      const bool own = depth == 0 || depth % 2 == 0;
      const std::string shown = own ? messages[depth] : messages[depth].c_str();
      const auto at = text.find(shown, from);
      Require(at != std::string::npos);
      from = at + shown.size();
    }
    Require(!HasControl(service::EscapeControlCharacters(text)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  if (input.ConsumeBool()) {
    CheckTemplate(input);
  } else {
    CheckErrorText(input);
  }
  return 0;
}
