#pragma once

#include <string>

#include "model/errors.hpp"

namespace kt450::service {

// The server's refusal of a request it cannot read as sent (a body over the
// size limit, a binding failure raised in development). Like any failure of
// the request stream it is an input/output error.
class BadHttpRequestException : public IOException {
 public:
  BadHttpRequestException(const std::string& message, int statusCode)
      : IOException(message), statusCode_(statusCode) {}
  int StatusCode() const { return statusCode_; }
  std::string_view TypeName() const override { return "kt450::service::BadHttpRequestException"; }

 private:
  int statusCode_;
};

}  // namespace kt450::service
