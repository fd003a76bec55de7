#include "contract/json_naming.hpp"

namespace kt450 {
namespace {

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
char ToLower(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string CamelCaseName(std::string_view declaredName) {
  std::string name(declaredName);
  if (name.empty() || !IsUpper(name[0])) return name;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i == 1 && !IsUpper(name[i])) break;
    const bool hasNext = i + 1 < name.size();
    if (i > 0 && hasNext && !IsUpper(name[i + 1])) {
      // "AB Cd" lowers the B as well: a space ends the run like a capital.
      if (name[i + 1] == ' ') name[i] = ToLower(name[i]);
      break;
    }
    name[i] = ToLower(name[i]);
  }
  return name;
}

}  // namespace kt450
