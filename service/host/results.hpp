#pragma once
// The result objects route handlers return. A value arrives already written
// as JSON text by the JSON contract; writing the result only sets the status,
// the content type and the body.

#include <optional>
#include <string>

namespace kt450::service {

class HttpContext;

class Result {
 public:
  // 200 with the JSON text and "application/json; charset=utf-8".
  static Result Ok(std::string json) { return Result(200, std::move(json)); }
  // 200 with nothing written and no content type.
  static Result Ok() { return Result(200, std::nullopt); }
  // 400 with the JSON text and "application/json; charset=utf-8".
  static Result BadRequest(std::string json) { return Result(400, std::move(json)); }

  int StatusCode() const { return statusCode_; }
  const std::optional<std::string>& Json() const { return json_; }

  void Execute(HttpContext& context) const;

 private:
  Result(int statusCode, std::optional<std::string> json)
      : statusCode_(statusCode), json_(std::move(json)) {}
  int statusCode_;
  std::optional<std::string> json_;
};

}  // namespace kt450::service
