#pragma once
// One HTTP request as the pipeline sees it, and the answer being built for
// it. The connection fills it in and writes the answer once the pipeline is
// done, so that nothing here touches the socket except the body read.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/awaitable.hpp"
#include "model/cancellation.hpp"

namespace kt450::service {

class ServiceProvider;
struct Endpoint;

struct HeaderField {
  std::string Name;
  std::string Value;
};

class HttpResponse {
 public:
  int StatusCode = 200;
  std::vector<HeaderField> Headers;
  std::string Body;

  void SetHeader(std::string_view name, std::string value);
  void RemoveHeader(std::string_view name);
  const std::string* Header(std::string_view name) const;
  void SetContentType(std::string value) { SetHeader("Content-Type", std::move(value)); }
  // Back to a bare 200 with no headers and no body.
  void Clear();
};

// Where the body of a request comes from; the connection implements it.
class IRequestBodySource {
 public:
  virtual ~IRequestBodySource() = default;
  // False when the request announces no body (no Content-Length, or 0, and
  // no chunked coding).
  virtual bool CanHaveBody() const = 0;
  // Reads the whole body. Throws BadHttpRequestException for a body the
  // server refuses (413 beyond the size limit, 408 when it arrives slower
  // than the least rate) and kt450::IOException when the connection fails.
  virtual Awaitable<std::string> ReadAllAsync() = 0;
};

class HttpContext {
 public:
  HttpContext(ServiceProvider& services, IRequestBodySource& body)
      : services_(services), body_(body) {}

  std::string Method;
  std::string Path;         // as sent, without the query
  std::string QueryString;  // without the '?'
  std::vector<HeaderField> RequestHeaders;
  std::vector<std::pair<std::string, std::string>> RouteValues;  // decoded
  const Endpoint* SelectedEndpoint = nullptr;
  CancellationToken RequestAborted;
  HttpResponse Response;

  ServiceProvider& Services() const { return services_; }

  std::optional<std::string_view> Header(std::string_view name) const;
  // The request's media type with its parameters; none when absent.
  std::optional<std::string_view> ContentType() const { return Header("Content-Type"); }
  // Every value of a query key (matched ignoring case), decoded.
  std::vector<std::string> QueryValues(std::string_view name) const;
  std::optional<std::string> RouteValue(std::string_view name) const;

  bool CanHaveBody() const { return body_.CanHaveBody(); }
  Awaitable<std::string> ReadBodyAsync();

 private:
  ServiceProvider& services_;
  IRequestBodySource& body_;
};

// "application/json" or any "application/...+json", ignoring case and parameters.
bool IsJsonMediaType(std::string_view contentType);

// Percent-decoding of a path segment or, with plusIsSpace, a query component.
std::string UrlDecode(std::string_view text, bool plusIsSpace);

}  // namespace kt450::service
