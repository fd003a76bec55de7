#include "service/hub/hub_protocol.hpp"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <charconv>
#include <cstdio>

#include "service/host/ascii_text.hpp"

namespace kt450::service::hub {
namespace json = boost::json;

namespace {

constexpr int HighestNegotiateVersion = 1;

// The protocol versions of the JSON encoding that this server speaks: the
// current JavaScript client asks for 2, older clients for 1; neither needs
// anything the other lacks unless stateful reconnect is offered, which it is
// not.
bool IsSupportedJsonVersion(std::int64_t version) { return version == 1 || version == 2; }

std::optional<json::value> ParseJson(std::string_view text) {
  json::parse_options options;
  options.max_depth = 64;
  boost::system::error_code ec;
  json::value value = json::parse(text, ec, json::storage_ptr(), options);
  if (ec) return std::nullopt;
  return value;
}

std::string Quote(std::string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

std::string Record(std::string text) {
  text += RecordSeparator;
  return text;
}

const json::value* Member(const json::object& object, std::string_view name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &it->value();
}

[[noreturn]] void ThrowMissing(std::string_view name) {
  throw ProtocolError("Missing required property '" + std::string(name) + "'.");
}

[[noreturn]] void ThrowWrongKind(std::string_view name, std::string_view kind) {
  throw ProtocolError("Expected '" + std::string(name) + "' to be of type " + std::string(kind) +
                      ".");
}

std::string RequiredString(const json::object& object, std::string_view name) {
  const json::value* value = Member(object, name);
  if (value == nullptr) ThrowMissing(name);
  if (!value->is_string()) ThrowWrongKind(name, "String");
  return std::string(value->get_string());
}

std::optional<std::string> OptionalString(const json::object& object, std::string_view name) {
  const json::value* value = Member(object, name);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) ThrowWrongKind(name, "String");
  return std::string(value->get_string());
}

void ReadInvocation(const json::object& object, ClientMessage& message) {
  message.invocationId = OptionalString(object, "invocationId");
  message.target = RequiredString(object, "target");
  const json::value* arguments = Member(object, "arguments");
  if (arguments == nullptr) ThrowMissing("arguments");
  if (!arguments->is_array()) ThrowWrongKind("arguments", "Array");
  message.arguments = arguments->get_array();
  if (const json::value* streams = Member(object, "streamIds");
      streams != nullptr && !streams->is_null()) {
    if (!streams->is_array()) ThrowWrongKind("streamIds", "Array");
    for (const json::value& id : streams->get_array()) {
      if (!id.is_string()) ThrowWrongKind("streamIds", "Array of String");
    }
    message.streamCount = streams->get_array().size();
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

bool RecordSplitter::Append(std::string_view bytes, std::vector<std::string>& records) {
  std::size_t scanned = pending_.size();
  pending_.append(bytes);
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = pending_.find(RecordSeparator, scanned);
    if (end == std::string::npos) break;
    if (end - start > maximum_) return false;
    records.emplace_back(pending_, start, end - start);
    start = end + 1;
    scanned = start;
  }
  pending_.erase(0, start);
  return pending_.size() <= maximum_;
}

std::optional<std::string> CheckHandshake(std::string_view record) {
  static const std::string malformed = "An unexpected error occurred during connection handshake.";
  const auto value = ParseJson(record);
  if (!value || !value->is_object()) return malformed;
  const json::object& object = value->get_object();
  const json::value* protocol = Member(object, "protocol");
  const json::value* version = Member(object, "version");
  if (protocol == nullptr || !protocol->is_string() || version == nullptr || !version->is_int64()) {
    return malformed;
  }
  const std::string_view name = protocol->get_string();
  if (name != "json") return "Requested protocol '" + std::string(name) + "' is not available.";
  if (!IsSupportedJsonVersion(version->get_int64())) {
    return "The server does not support version " + std::to_string(version->get_int64()) +
           " of the 'json' protocol.";
  }
  return std::nullopt;
}

ClientMessage ParseClientMessage(std::string_view record) {
  const auto value = ParseJson(record);
  if (!value) throw ProtocolError("Message is not valid JSON.");
  if (!value->is_object()) throw ProtocolError("Message is not a JSON object.");
  const json::object& object = value->get_object();
  const json::value* type = Member(object, "type");
  if (type == nullptr) ThrowMissing("type");
  if (!type->is_int64() || type->get_int64() < 0 || type->get_int64() > 1'000'000) {
    ThrowWrongKind("type", "Integer");
  }
  ClientMessage message;
  message.type = static_cast<int>(type->get_int64());
  switch (static_cast<MessageType>(message.type)) {
    case MessageType::Invocation:
    case MessageType::StreamInvocation: ReadInvocation(object, message); break;
    case MessageType::CancelInvocation:
      message.invocationId = OptionalString(object, "invocationId");
      break;
    default: break;
  }
  return message;
}

std::string WriteHandshakeResponse(const std::optional<std::string>& error) {
  if (!error) return Record("{}");
  return Record("{\"error\":" + Quote(*error) + "}");
}

std::string WriteInvocation(std::string_view target, std::string_view argumentsJson) {
  std::string out = "{\"type\":1,\"target\":";
  AppendJsonString(out, target);
  out += ",\"arguments\":";
  out += argumentsJson;
  out += '}';
  return Record(std::move(out));
}

std::string WriteCompletion(std::string_view invocationId) {
  return Record("{\"type\":3,\"invocationId\":" + Quote(invocationId) + "}");
}

std::string WriteErrorCompletion(std::string_view invocationId, std::string_view error) {
  return Record("{\"type\":3,\"invocationId\":" + Quote(invocationId) +
                ",\"error\":" + Quote(error) + "}");
}

std::string WritePing() { return Record("{\"type\":6}"); }

std::string WriteClose(const std::optional<std::string>& error, bool allowReconnect) {
  std::string out = "{\"type\":7";
  if (error) out += ",\"error\":" + Quote(*error);
  if (allowReconnect) out += ",\"allowReconnect\":true";
  out += '}';
  return Record(std::move(out));
}

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::variant<int, std::string> ChooseNegotiateVersion(const std::optional<std::string>& requested) {
  if (!requested) return 0;
  const std::string& text = *requested;
  int version = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), version);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return "The client requested an invalid protocol version '" + text + "'";
  }
  if (version < 0) {
    return "The client requested version '" + text +
           "', but the server does not support this version.";
  }
  return std::min(version, HighestNegotiateVersion);
}

std::string WriteNegotiateResponse(int version, std::string_view connectionId,
                                   std::string_view connectionToken) {
  std::string out = "{\"negotiateVersion\":" + std::to_string(version) +
                    ",\"connectionId\":" + Quote(connectionId);
  if (version >= 1) out += ",\"connectionToken\":" + Quote(connectionToken);
  out +=
      ",\"availableTransports\":[{\"transport\":\"WebSockets\","
      "\"transferFormats\":[\"Text\",\"Binary\"]}]}";
  return out;
}

std::string WriteNegotiateError(std::string_view error) {
  return "{\"error\":" + Quote(error) + "}";
}

std::string_view TargetPath(std::string_view target) { return target.substr(0, target.find('?')); }

std::optional<std::string> QueryParameter(std::string_view target, std::string_view name) {
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    const std::string key = PercentDecode(pair.substr(0, eq));
    if (!EqualsIgnoringCase(key, name)) continue;
    return eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

}  // namespace kt450::service::hub
