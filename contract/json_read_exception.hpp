#pragma once
// The one error every JSON reader raises: malformed or too deeply nested
// text, a value of the wrong kind or width, a missing required member. Its
// message names the target type and the path of the member where it can.

#include <string_view>

#include "model/errors.hpp"

namespace kt450 {

class JsonReadException : public Exception {
 public:
  using Exception::Exception;
  std::string_view TypeName() const override { return "kt450::JsonReadException"; }
};

}  // namespace kt450
