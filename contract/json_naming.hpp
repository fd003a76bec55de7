#pragma once
// The camelCase rule that turns a declared member name into its JSON name on
// the HTTP and hub channels.

#include <string>
#include <string_view>

namespace kt450 {

// Lowers the leading run of capitals, keeping the last one of a run that is
// followed by a lower-case letter: "OEMVersion" is "oemVersion", "CBVat" is
// "cbVat", "GSensorData" is "gSensorData", a name of capitals only is lowered
// completely, and a name that does not start with a capital is kept.
std::string CamelCaseName(std::string_view declaredName);

}  // namespace kt450
