#include "service/host/development_endpoints.hpp"

#include <zlib.h>

#include <boost/algorithm/string.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>

#include "model/errors.hpp"
#include "service/host/ascii_text.hpp"
#include "service/host/embedded_files.hpp"
#include "service/host/http_context.hpp"
#include "service/host/router.hpp"

namespace kt450::service {
namespace {

namespace json = boost::json;

json::value SchemaValue(const std::string& schema) {
  if (schema.empty()) return json::object{};
  return json::parse(schema);
}

std::string Lowered(std::string text) {
  boost::algorithm::to_lower(text);
  return text;
}

Endpoint& AddGet(Router& router, std::string pattern, RequestDelegate run) {
  return router.Add(Endpoint{"GET", std::move(pattern), {}, std::move(run), false});
}

void ServeEmbedded(HttpContext& context, const EmbeddedFile& file) {
  context.Response.SetContentType(file.ContentType);
  context.Response.SetHeader("Vary", "Accept-Encoding");
  auto acceptEncoding = context.Header("Accept-Encoding");
  if (acceptEncoding && AcceptsGzip(*acceptEncoding)) {
    context.Response.SetHeader("Content-Encoding", "gzip");
    context.Response.Body.assign(reinterpret_cast<const char*>(file.Gzipped.data()),
                                 file.Gzipped.size());
  } else {
    context.Response.Body = Gunzip(file.Gzipped, file.Size);
  }
}

}  // namespace

std::string OpenApiDocument(const Router& router) {
  json::object paths;
  json::object schemas;
  for (const auto& endpoint : router.Endpoints()) {
    if (!endpoint->Described) continue;
    const EndpointMetadata& metadata = endpoint->Metadata;
    json::object operation;
    json::array parameters;
    for (const ApiParameter& parameter : metadata.ApiParameters) {
      json::object entry{{"name", parameter.Name},
                         {"in", parameter.In == ApiParameter::Location::Path ? "path" : "query"}};
      if (parameter.Required) entry["required"] = true;
      entry["schema"] = SchemaValue(parameter.Schema);
      parameters.push_back(std::move(entry));
    }
    if (!parameters.empty()) operation["parameters"] = std::move(parameters);
    if (metadata.Accepts) {
      const AcceptsMetadata& accepts = *metadata.Accepts;
      json::object content;
      for (const auto& type : accepts.ContentTypes)
        content[type] =
            json::object{{"schema", {{"$ref", "#/components/schemas/" + accepts.RequestType}}}};
      operation["requestBody"] =
          json::object{{"content", std::move(content)}, {"required", !accepts.IsOptional}};
      schemas[accepts.RequestType] = SchemaValue(accepts.Schema);
    }
    operation["responses"] = json::object{{"200", {{"description", "OK"}}}};
    json::value& item = paths[endpoint->Pattern];
    if (!item.is_object()) item = json::object{};
    item.get_object()[Lowered(endpoint->Method)] = std::move(operation);
  }
  json::object document{{"openapi", "3.0.1"},
                        {"info", {{"title", "kt450-service | v1"}, {"version", "1.0.0"}}},
                        {"paths", std::move(paths)}};
  if (!schemas.empty()) document["components"] = json::object{{"schemas", std::move(schemas)}};
  return json::serialize(document);
}

void MapDevelopmentEndpoints(Router& router) {
  AddGet(router, "/openapi/{documentName}.json",
         [&router](HttpContext& context) -> Awaitable<void> {
           if (context.RouteValue("documentName") != "v1") {
             context.Response.StatusCode = 404;
             co_return;
           }
           context.Response.SetContentType("application/json; charset=utf-8");
           context.Response.Body = OpenApiDocument(router);
           co_return;
         });
  auto redirect = [](HttpContext& context) -> Awaitable<void> {
    context.Response.StatusCode = 301;
    context.Response.SetHeader("Location", "/swagger/index.html");
    co_return;
  };
  AddGet(router, "/swagger", redirect);
  for (const EmbeddedFile& file : SwaggerUiFiles())
    AddGet(router, file.Path, [&file](HttpContext& context) -> Awaitable<void> {
      ServeEmbedded(context, file);
      co_return;
    });
}

bool AcceptsGzip(std::string_view acceptEncoding) {
  std::vector<std::string> codings;
  boost::algorithm::split(codings, acceptEncoding, [](char c) { return c == ','; });
  for (auto& coding : codings) {
    std::string_view text = coding;
    std::string_view name = boost::algorithm::trim_copy(text.substr(0, text.find(';')));
    if (!EqualsIgnoringCase(name, "gzip") && name != "*") continue;
    auto q = text.find("q=");
    if (q == std::string_view::npos) return true;
    std::string weight(boost::algorithm::trim_copy(text.substr(q + 2)));
    if (std::strtod(weight.c_str(), nullptr) > 0) return true;
  }
  return false;
}

std::string Gunzip(std::span<const unsigned char> gzipped, std::size_t expectedSize) {
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) throw IOException("Cannot start inflating");
  std::string out(expectedSize, '\0');
  stream.next_in = const_cast<Bytef*>(gzipped.data());
  stream.avail_in = static_cast<uInt>(gzipped.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&stream, Z_FINISH);
  std::size_t produced = stream.total_out;
  inflateEnd(&stream);
  if (rc != Z_STREAM_END || produced != expectedSize) throw IOException("Damaged compressed file");
  return out;
}

}  // namespace kt450::service
