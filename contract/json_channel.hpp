#pragma once
// The settings under which JSON crosses each channel. The HTTP API and the
// hub share one shape and differ only in whether integers may come as
// strings; the contract's own defaults keep the declared names, write null
// members and escape strictly. Everything else (enumerations as numbers only,
// no comments or trailing commas, a depth of 64, UTF-8, unknown members
// skipped) holds on every channel and is not a setting.

#include <cstdint>

namespace kt450 {

enum class JsonEscaping : std::uint8_t {
  // Quotation mark, backslash and control characters escaped; everything
  // else, non-ASCII included, written as it is.
  Relaxed,
  // Every character outside printable ASCII and each of " & ' + < > ` as an
  // upper-case \u escape; what an HTML page may embed without harm.
  Strict,
};

struct JsonChannel {
  bool CamelCaseNames = false;
  bool CaseInsensitiveNames = false;
  bool OmitNullMembers = false;
  bool IntegersFromStrings = false;
  JsonEscaping Escaping = JsonEscaping::Strict;

  // Bodies and results of the HTTP API.
  static constexpr JsonChannel Http() {
    return {.CamelCaseNames = true,
            .CaseInsensitiveNames = true,
            .OmitNullMembers = true,
            .IntegersFromStrings = true,
            .Escaping = JsonEscaping::Relaxed};
  }
  // Arguments of hub messages, both directions.
  static constexpr JsonChannel Hub() {
    return {.CamelCaseNames = true,
            .CaseInsensitiveNames = true,
            .OmitNullMembers = true,
            .IntegersFromStrings = false,
            .Escaping = JsonEscaping::Relaxed};
  }
  // The contract's own defaults: what the global error handler writes with.
  static constexpr JsonChannel Defaults() { return {}; }
};

}  // namespace kt450
