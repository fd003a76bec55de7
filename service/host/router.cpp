#include "service/host/router.hpp"

#include "model/errors.hpp"
#include "service/host/ascii_text.hpp"
#include "service/host/http_context.hpp"

namespace kt450::service {
namespace {

std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> segments;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  while (!path.empty()) {
    auto slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

}  // namespace

std::vector<Router::Segment> Router::Parse(std::string_view pattern) {
  std::vector<Segment> segments;
  for (std::string_view part : SplitPath(pattern)) {
    Segment segment;
    auto open = part.find('{');
    if (open == std::string_view::npos) {
      segment.Literal = std::string(part);
    } else {
      auto close = part.find('}', open);
      if (close == std::string_view::npos)
        throw InvalidOperationException("Unclosed route value in " + std::string(pattern));
      segment.IsValue = true;
      segment.Literal = std::string(part.substr(0, open));
      segment.Name = std::string(part.substr(open + 1, close - open - 1));
      segment.Suffix = std::string(part.substr(close + 1));
    }
    segments.push_back(std::move(segment));
  }
  return segments;
}

bool Router::Matches(const Route& route, const std::vector<std::string>& segments,
                     std::vector<std::pair<std::string, std::string>>& values) {
  if (route.Segments.size() != segments.size()) return false;
  values.clear();
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& pattern = route.Segments[i];
    const std::string& decoded = segments[i];
    if (!pattern.IsValue) {
      if (!EqualsIgnoringCase(decoded, pattern.Literal)) return false;
      continue;
    }
    std::string_view text = decoded;
    if (text.size() <= pattern.Literal.size() + pattern.Suffix.size() ||
        !StartsWithIgnoringCase(text, pattern.Literal) ||
        !EndsWithIgnoringCase(text, pattern.Suffix))
      return false;
    text = text.substr(pattern.Literal.size(),
                       text.size() - pattern.Literal.size() - pattern.Suffix.size());
    values.emplace_back(pattern.Name, std::string(text));
  }
  return true;
}

Endpoint& Router::Add(Endpoint endpoint) {
  auto owned = std::make_unique<Endpoint>(std::move(endpoint));
  routes_.push_back({Parse(owned->Pattern), owned.get()});
  endpoints_.push_back(std::move(owned));
  return *endpoints_.back();
}

Router::Match Router::Find(std::string_view method, std::string_view path) const {
  Match match;
  std::vector<std::string> segments;
  for (std::string_view segment : SplitPath(path)) segments.push_back(UrlDecode(segment, false));
  std::vector<std::pair<std::string, std::string>> values;
  // Routes without values win over routes with them, as literal segments are
  // the more specific match.
  for (int pass = 0; pass < 2 && !match.Selected; ++pass) {
    for (const Route& route : routes_) {
      bool hasValues = false;
      for (const auto& s : route.Segments) hasValues |= s.IsValue;
      if (hasValues != (pass == 1) || !Matches(route, segments, values)) continue;
      if (route.Target->Method != method) {
        match.PathMatchedOtherMethod = true;
        continue;
      }
      match.Selected = route.Target;
      match.RouteValues = std::move(values);
      break;
    }
  }
  if (match.Selected) match.PathMatchedOtherMethod = false;
  return match;
}

RouteGroup& RouteGroup::RequireRateLimiting(std::string policy) {
  policy_ = std::move(policy);
  for (Endpoint* endpoint : endpoints_) endpoint->Metadata.RateLimitingPolicy = policy_;
  return *this;
}

Endpoint& RouteGroup::Add(std::string method, std::string_view pattern, EndpointMetadata metadata,
                          RequestDelegate handler) {
  std::string path = prefix_;
  if (!pattern.empty()) path += "/" + std::string(pattern);
  if (!policy_.empty()) metadata.RateLimitingPolicy = policy_;
  Endpoint& endpoint = router_.Add(
      Endpoint{std::move(method), std::move(path), std::move(metadata), std::move(handler), true});
  endpoints_.push_back(&endpoint);
  return endpoint;
}

}  // namespace kt450::service
