#include "service/host/http_context.hpp"

#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/awaitable.hpp>

#include "service/host/ascii_text.hpp"
#include "service/host/endpoint.hpp"

namespace kt450::service {

const std::vector<std::string>& GeneratedMetadataConstants::JsonContentType() {
  static const std::vector<std::string> types{"application/json"};
  return types;
}

void HttpResponse::SetHeader(std::string_view name, std::string value) {
  for (auto& field : Headers) {
    if (EqualsIgnoringCase(field.Name, name)) {
      field.Value = std::move(value);
      return;
    }
  }
  Headers.push_back({std::string(name), std::move(value)});
}

void HttpResponse::RemoveHeader(std::string_view name) {
  std::erase_if(Headers, [&](const HeaderField& f) { return EqualsIgnoringCase(f.Name, name); });
}

const std::string* HttpResponse::Header(std::string_view name) const {
  for (const auto& field : Headers)
    if (EqualsIgnoringCase(field.Name, name)) return &field.Value;
  return nullptr;
}

void HttpResponse::Clear() {
  StatusCode = 200;
  Headers.clear();
  Body.clear();
}

std::optional<std::string_view> HttpContext::Header(std::string_view name) const {
  for (const auto& field : RequestHeaders)
    if (EqualsIgnoringCase(field.Name, name)) return std::string_view(field.Value);
  return std::nullopt;
}

std::vector<std::string> HttpContext::QueryValues(std::string_view name) const {
  std::vector<std::string> values;
  std::string_view rest = QueryString;
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string key = UrlDecode(pair.substr(0, eq), true);
    if (!EqualsIgnoringCase(key, name)) continue;
    values.push_back(eq == std::string_view::npos ? std::string()
                                                  : UrlDecode(pair.substr(eq + 1), true));
  }
  return values;
}

std::optional<std::string> HttpContext::RouteValue(std::string_view name) const {
  for (const auto& [key, value] : RouteValues)
    if (EqualsIgnoringCase(key, name)) return value;
  return std::nullopt;
}

Awaitable<std::string> HttpContext::ReadBodyAsync() { return body_.ReadAllAsync(); }

bool IsJsonMediaType(std::string_view contentType) {
  std::string_view media = contentType.substr(0, contentType.find(';'));
  media = boost::algorithm::trim_copy(media);
  auto slash = media.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view type = media.substr(0, slash);
  std::string_view subtype = media.substr(slash + 1);
  if (!EqualsIgnoringCase(type, "application")) return false;
  auto plus = subtype.rfind('+');
  std::string_view suffix = plus == std::string_view::npos ? subtype : subtype.substr(plus + 1);
  return EqualsIgnoringCase(suffix, "json");
}

std::string UrlDecode(std::string_view text, bool plusIsSpace) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += plusIsSpace && c == '+' ? ' ' : c;
  }
  return out;
}

}  // namespace kt450::service
