#include "service/app/text_answers.hpp"

#include "contract/json_contract.hpp"

namespace kt450::service {

Result Text(std::string_view text) {
  return Result::Ok(kt450::WriteJsonString(text, JsonChannel::Http()));
}

Result Refusal(std::string_view text) {
  return Result::BadRequest(kt450::WriteJsonString(text, JsonChannel::Http()));
}

}  // namespace kt450::service
