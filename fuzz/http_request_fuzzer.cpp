// Feeds arbitrary bytes to the host's request path as a client connection
// would bring them: heads, bodies and trailers through the connection's
// parsing, the header checks, routing and the binding of route and query
// values. The first byte sets how many bytes each read brings (0: all at
// once), so the parsers see the same requests in pieces of every size.
// Bodies are read and discarded in turn, as a route that answers early
// leaves its body to the connection.
// Nothing may throw or crash, and the limits must hold: a head within its
// limit, nothing waiting unconsumed beyond what the head left to the
// trailers, and a request passed only with exactly one Host.

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "service/host/date_time_text.hpp"
#include "service/host/http_context.hpp"
#include "service/host/request_parsing.hpp"
#include "service/host/router.hpp"
#include "service/host/services.hpp"

namespace {

using namespace kt450::service;
namespace http = boost::beast::http;

constexpr std::uint64_t kBodyLimit = 64 * 1024;
constexpr std::size_t kHeadLimit = ConnectionLimits{}.MaxRequestHeadersTotalSize;

void Require(bool condition) {
  if (!condition) std::abort();
}

// The bytes of one connection, handed out a read at a time.
class Client {
 public:
  Client(std::string_view bytes, std::size_t piece)
      : bytes_(bytes), piece_(piece ? piece : bytes.size()) {}

  // Appends the next read; false once the client has sent everything.
  bool Read(boost::beast::flat_buffer& buffer) {
    if (bytes_.empty()) return false;
    std::size_t n = std::min(piece_, bytes_.size());
    auto room = buffer.prepare(n);
    std::memcpy(room.data(), bytes_.data(), n);
    buffer.commit(n);
    bytes_.remove_prefix(n);
    return true;
  }

 private:
  std::string_view bytes_;
  std::size_t piece_;
};

class NoBody final : public IRequestBodySource {
 public:
  bool CanHaveBody() const override { return false; }
  kt450::Awaitable<std::string> ReadAllAsync() override { std::abort(); }
};

const Router& ApiRoutes() {
  static const Router routes = [] {
    Router router;
    for (auto [method, pattern] : {std::pair{"GET", "/api/kt450"},
                                   {"GET", "/api/kt450/ports"},
                                   {"POST", "/api/kt450/setGyroscope"},
                                   {"POST", "/api/kt450/setTime"},
                                   {"POST", "/api/kt450/recover/{identifier}"},
                                   {"POST", "/api/kt450/recover"},
                                   {"GET", "/openapi/{documentName}.json"}}) {
      EndpointMetadata metadata;
      if (std::string_view(pattern).ends_with("Gyroscope"))
        metadata.Accepts = AcceptsMetadata{GeneratedMetadataConstants::JsonContentType(),
                                           "SetGyroscopeCommand", false, "{}"};
      router.Add(Endpoint{method, pattern, std::move(metadata), nullptr});
    }
    return router;
  }();
  return routes;
}

int CountHosts(const HeadParser::value_type& request) {
  int hosts = 0;
  for (const auto& field : request)
    if (boost::algorithm::iequals(field.name_string(), "host")) ++hosts;
  return hosts;
}

// What the route's delegates would take from the request before its body.
void Bind(const HeadParser::value_type& request, std::string_view path) {
  Router::Match match = ApiRoutes().Find(request.method_string(), path);
  static ServiceProvider services;
  NoBody body;
  HttpContext context(services, body);
  std::string_view target = request.target();
  if (path.size() < target.size())
    context.QueryString = std::string(target.substr(path.size() + 1));
  for (const auto& field : request)
    context.RequestHeaders.push_back(
        {std::string(field.name_string()), std::string(field.value())});
  if (auto type = context.ContentType()) IsJsonMediaType(*type);
  for (const auto& value : context.QueryValues("dateTime")) ParseInvariantDateTime(value);
  context.QueryValues("overridingPincode");
  for (const auto& [name, value] : match.RouteValues) UrlDecode(value, false);
}

// Feeds the body to `reading` as it arrives; false when it fails.
template <class Reading>
bool ReadBody(Client& client, boost::beast::flat_buffer& buffer, Reading& reading) {
  boost::beast::error_code ec;
  while ((ec = FeedBody(reading, buffer)) == http::error::need_more) {
    Require(buffer.size() <= reading.TrailerBudget);
    if (!client.Read(buffer)) return false;
  }
  return !ec;
}

// One request, its body read or, as a route that answers early leaves it,
// discarded; false when the connection ends with it.
bool ServeOne(Client& client, boost::beast::flat_buffer& buffer, bool discard) {
  HeadParser head;
  PrepareHeadParser(head, kHeadLimit);
  std::size_t headSize = 0;
  boost::beast::error_code ec;
  while ((ec = FeedHead(head, buffer, headSize)) == http::error::need_more) {
    Require(buffer.size() <= kHeadLimit);
    if (!client.Read(buffer)) return false;
  }
  if (ec) return false;
  Require(headSize <= kHeadLimit);
  const auto& request = head.get();
  bool keepAlive = request.keep_alive();
  int refusal = HeaderRefusal(request);
  if (refusal == 0) Require(CountHosts(request) == 1);
  std::string_view target = request.target();
  std::string_view path = target.substr(0, target.find('?'));
  if (refusal == 0) Bind(request, path);

  if (head.content_length().value_or(0) > kBodyLimit) return false;
  if (discard) {
    BodyDrain drain(std::move(head), headSize, kHeadLimit, kBodyLimit);
    return ReadBody(client, buffer, drain) && keepAlive;
  }
  BodyReading reading(std::move(head), headSize, kHeadLimit, kBodyLimit);
  if (!ReadBody(client, buffer, reading)) return false;
  Require(reading.Parser.get().body().size() <= kBodyLimit);
  return keepAlive;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Client client(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), data[0]);
  boost::beast::flat_buffer buffer;
  for (bool discard = (size % 2) != 0; ServeOne(client, buffer, discard); discard = !discard) {
  }
  return 0;
}
