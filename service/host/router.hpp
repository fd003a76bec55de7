#pragma once
// Our own small router: endpoints with a method and a path pattern of
// literal segments and "{name}" values (a value may sit between a literal
// prefix and suffix, as in "{documentName}.json"). Literal segments match
// ignoring case.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/host/endpoint.hpp"

namespace kt450::service {

class ServiceProvider;

class Router {
 public:
  struct Match {
    const Endpoint* Selected = nullptr;
    bool PathMatchedOtherMethod = false;  // 405 rather than 404
    std::vector<std::pair<std::string, std::string>> RouteValues;
  };

  Endpoint& Add(Endpoint endpoint);
  Match Find(std::string_view method, std::string_view path) const;
  std::span<const std::unique_ptr<Endpoint>> Endpoints() const { return endpoints_; }

 private:
  struct Segment {
    bool IsValue = false;
    std::string Literal;  // the literal, or the text before the value
    std::string Name;
    std::string Suffix;
  };
  struct Route {
    std::vector<Segment> Segments;
    Endpoint* Target;
  };
  static std::vector<Segment> Parse(std::string_view pattern);
  // `segments` are the request path's segments, already URL-decoded.
  static bool Matches(const Route& route, const std::vector<std::string>& segments,
                      std::vector<std::pair<std::string, std::string>>& values);

  std::vector<std::unique_ptr<Endpoint>> endpoints_;
  std::vector<Route> routes_;
};

// Endpoints that share a path prefix and conventions (the limiter policy).
class RouteGroup {
 public:
  RouteGroup(Router& router, ServiceProvider& services, std::string prefix)
      : router_(router), services_(services), prefix_(std::move(prefix)) {}

  // Puts every endpoint of the group, those mapped before and after, under
  // the named limiter policy.
  RouteGroup& RequireRateLimiting(std::string policy);

  Endpoint& Add(std::string method, std::string_view pattern, EndpointMetadata metadata,
                RequestDelegate handler);

  ServiceProvider& Services() const { return services_; }

 private:
  Router& router_;
  ServiceProvider& services_;
  std::string prefix_;
  std::string policy_;
  std::vector<Endpoint*> endpoints_;
};

}  // namespace kt450::service
