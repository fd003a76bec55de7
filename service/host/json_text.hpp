#pragma once
// How the pipeline writes the few JSON values of its own (the error text of
// the error handler, on the HTTP answer and in the hub message). The program
// registers the JSON contract's writers in the service container; without
// them WriteJsonString serves.

#include <functional>
#include <string>
#include <string_view>

namespace kt450::service {

struct JsonStringWriters {
  std::function<std::string(std::string_view)> Http;
  std::function<std::string(std::string_view)> Hub;
};

// A JSON string literal of `text`, escaping only what JSON requires.
std::string WriteJsonString(std::string_view text);

// The contract's writers: its own strict escaping on the HTTP answer, the
// hub channel's relaxed one in the hub message.
JsonStringWriters ContractJsonStringWriters();

// Options of the request delegates, fixed when a route is built.
struct RouteHandlerOptions {
  // Binding failures raise the bad-request error instead of answering with
  // a bare status ("Development").
  bool ThrowOnBadRequest = false;
};

}  // namespace kt450::service
