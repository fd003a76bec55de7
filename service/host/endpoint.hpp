#pragma once
// Endpoints and the metadata recorded for each: what the routing's
// content-type check, the limiter and the API description read.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/awaitable.hpp"

namespace kt450::service {

class HttpContext;

struct GeneratedMetadataConstants {
  static const std::vector<std::string>& JsonContentType();  // ["application/json"]
};

// The request body a route accepts.
struct AcceptsMetadata {
  std::vector<std::string> ContentTypes;
  std::string RequestType;  // the body type's name
  bool IsOptional = false;
  std::string Schema;  // its JSON schema, as JSON text, for the API description
};

struct ParameterInfo {
  std::string Name;
  std::string TypeName;
  int Position = 0;
};

struct ParameterBindingMetadata {
  std::string Name;
  ParameterInfo Info;
  bool HasTryParse = false;
  bool HasBindAsync = false;
  bool IsOptional = false;
};

struct ProducesResponseTypeMetadata {
  int StatusCode = 200;
  std::string Type;
  std::vector<std::string> ContentTypes;
};

// A parameter as the API description lists it (query and path values only).
struct ApiParameter {
  enum class Location { Query, Path };
  std::string Name;
  Location In = Location::Query;
  bool Required = false;
  std::string Schema;  // JSON text
};

struct EndpointMetadata {
  std::optional<AcceptsMetadata> Accepts;
  std::vector<ParameterBindingMetadata> Parameters;
  std::optional<ProducesResponseTypeMetadata> Produces;
  std::vector<ApiParameter> ApiParameters;
  std::string RateLimitingPolicy;  // empty: not limited
};

using RequestDelegate = std::function<Awaitable<void>(HttpContext&)>;

struct Endpoint {
  std::string Method;   // "GET", "POST"
  std::string Pattern;  // the whole path pattern, "/api/kt450/recover/{identifier}"
  EndpointMetadata Metadata;
  RequestDelegate Delegate;
  bool Described = false;  // listed in the API description
};

}  // namespace kt450::service
