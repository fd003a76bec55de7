#pragma once
// The export of a settings document: the setting commands of a collection
// turned into the six raw settings frames the interlock itself uses. It needs
// no session, completes and validates nothing and sends nothing.

#include <vector>

#include "contract/settings_documents.hpp"
#include "model/date_time.hpp"
#include "service/host/results.hpp"

namespace kt450::service {

// The six frames, in this order: configuration, end of service, options,
// gyroscope (empty without its command), clock at `now`, conditions (empty
// without its command). Each entry has the type "Buffer".
//
// Throws InvalidOperationException naming the first missing command or
// member that a frame needs; a builder's own errors (a PIN outside four
// digits) pass unchanged.
std::vector<TypeData> GetV1Frames(const CommandCollection& commandCollection, const DateTime& now);

// The answer of "v1Export": 200 with the frames, the clock taken from the
// service's local time.
Result V1Export(const CommandCollection& commandCollection);

}  // namespace kt450::service
