#include "service/host/results.hpp"

#include "service/host/http_context.hpp"

namespace kt450::service {

void Result::Execute(HttpContext& context) const {
  context.Response.StatusCode = statusCode_;
  if (json_) {
    context.Response.SetContentType("application/json; charset=utf-8");
    context.Response.Body = *json_;
  }
}

}  // namespace kt450::service
