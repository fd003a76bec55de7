#include "service/host/host_checks.hpp"

#include "service/host/ascii_text.hpp"

namespace kt450::service {
namespace {

// A decimal port number from 1 to 65535.
bool IsPort(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

bool IsLoopbackIPv4(std::string_view text) {
  int parts = 0;
  int first = -1;
  while (true) {
    auto dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    if (parts == 0) first = value;
    ++parts;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts == 4 && first == 127;
}

}  // namespace

bool IsLoopbackAuthority(std::string_view hostAndPort) {
  std::string_view host = hostAndPort;
  if (host.starts_with('[')) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && IsPort(rest.substr(1)))) return false;
    std::string_view address = host.substr(1, close - 1);
    return address == "::1" || EqualsIgnoringCase(address, "0:0:0:0:0:0:0:1");
  }
  if (auto colon = host.find(':'); colon != std::string_view::npos) {
    if (!IsPort(host.substr(colon + 1))) return false;
    host = host.substr(0, colon);
  }
  return EqualsIgnoringCase(host, "localhost") || IsLoopbackIPv4(host);
}

bool IsLoopbackOrigin(std::string_view origin) {
  auto scheme = origin.find("://");
  if (scheme == std::string_view::npos) return false;
  std::string_view name = origin.substr(0, scheme);
  if (!EqualsIgnoringCase(name, "http") && !EqualsIgnoringCase(name, "https")) return false;
  std::string_view authority = origin.substr(scheme + 3);
  if (authority.ends_with('/')) authority.remove_suffix(1);
  if (authority.find_first_of("/@?#") != std::string_view::npos) return false;
  return IsLoopbackAuthority(authority);
}

bool IsCrossSiteFetch(std::string_view fetchSite) {
  return EqualsIgnoringCase(fetchSite, "cross-site");
}

}  // namespace kt450::service
