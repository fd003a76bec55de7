#include "contract/json_escaping.hpp"

#include <cstdint>

namespace kt450 {
namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";
constexpr char32_t Replacement = 0xFFFD;

void AppendUnitEscape(std::string& out, std::uint16_t unit) {
  out += "\\u";
  out += HexDigits[(unit >> 12) & 0xF];
  out += HexDigits[(unit >> 8) & 0xF];
  out += HexDigits[(unit >> 4) & 0xF];
  out += HexDigits[unit & 0xF];
}

// Beyond the basic plane a character is escaped as its UTF-16 surrogate
// pair, which is what a JSON reader expects of a \u escape.
void AppendCodePointEscape(std::string& out, char32_t codePoint) {
  if (codePoint < 0x10000) {
    AppendUnitEscape(out, static_cast<std::uint16_t>(codePoint));
    return;
  }
  const char32_t offset = codePoint - 0x10000;
  AppendUnitEscape(out, static_cast<std::uint16_t>(0xD800 + (offset >> 10)));
  AppendUnitEscape(out, static_cast<std::uint16_t>(0xDC00 + (offset & 0x3FF)));
}

bool ShortEscape(unsigned char c, std::string& out) {
  switch (c) {
    case '\b': out += "\\b"; return true;
    case '\f': out += "\\f"; return true;
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    case '\t': out += "\\t"; return true;
    case '\\': out += "\\\\"; return true;
    default: return false;
  }
}

bool StrictlyEscaped(unsigned char c) {
  switch (c) {
    case '"':
    case '&':
    case '\'':
    case '+':
    case '<':
    case '>':
    case '`': return true;
    default: return false;
  }
}

void AppendAscii(std::string& out, unsigned char c, JsonEscaping escaping) {
  if (ShortEscape(c, out)) return;
  if (c < 0x20 || c == 0x7F || (escaping == JsonEscaping::Strict && StrictlyEscaped(c))) {
    AppendUnitEscape(out, c);
  } else if (c == '"') {
    out += "\\\"";
  } else {
    out += static_cast<char>(c);
  }
}

struct Decoded {
  char32_t codePoint;
  std::size_t length;  // bytes taken; at least 1
  bool valid;
};

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes one character starting at a non-ASCII byte. An ill-formed sequence
// yields one replacement for its longest valid prefix (at least one byte), as
// Unicode recommends, so that decoding always moves on.
Decoded DecodeUtf8(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length;
  char32_t codePoint;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {Replacement, 1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= text.size()) return {Replacement, i, false};
    const auto c = static_cast<unsigned char>(text[at + i]);
    const bool inRange = i == 1 ? (c >= low && c <= high) : IsContinuation(c);
    if (!inRange) return {Replacement, i, false};
    codePoint = (codePoint << 6) | (c & 0x3F);
  }
  return {codePoint, length, true};
}

bool IsC1Control(char32_t codePoint) { return codePoint >= 0x80 && codePoint <= 0x9F; }

}  // namespace

void AppendJsonString(std::string& out, std::string_view text, JsonEscaping escaping) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      AppendAscii(out, c, escaping);
      ++i;
      continue;
    }
    const Decoded decoded = DecodeUtf8(text, i);
    if (escaping == JsonEscaping::Strict || IsC1Control(decoded.codePoint)) {
      AppendCodePointEscape(out, decoded.codePoint);
    } else if (decoded.valid) {
      out.append(text.substr(i, decoded.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += decoded.length;
  }
  out += '"';
}

}  // namespace kt450
