#pragma once
// The JSON schema of a contract type as a channel writes and reads it, for
// the API description: member names by the channel's naming rule, the
// members that a body must name listed as required, and absent-able values
// marked nullable.

#include <string>

#include "contract/json_channel.hpp"
#include "contract/json_contract.hpp"

namespace kt450 {

// An OpenAPI 3.0 schema object, as JSON text.
template <JsonContractType T>
std::string JsonSchema(const JsonChannel& channel);

}  // namespace kt450
