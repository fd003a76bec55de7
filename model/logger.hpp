#pragma once
// The logging seam of the model. The service implements ILogger on its logging
// library; the model and device code only see this interface. A message is a
// template with named placeholders ("Established connection with an {Model}")
// and one already printed value per placeholder, in order.

#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kt450 {

enum class LogLevel { Trace, Debug, Information, Warning, Error, Critical };

class ILogger {
 public:
  virtual ~ILogger() = default;
  // The category the lines appear under (the layout's logger field).
  virtual std::string_view Name() const = 0;
  virtual bool IsEnabled(LogLevel level) const = 0;
  virtual void Write(LogLevel level, int eventId, std::string_view messageTemplate,
                     std::span<const std::string> values, const std::exception* error) = 0;
};

}  // namespace kt450
