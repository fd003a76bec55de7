#pragma once
// The error kinds of the service. Every error the service raises derives from
// Exception, which knows the name that log lines and error answers show for it.

#include <stdexcept>
#include <string>
#include <string_view>

namespace kt450 {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message), message_(message) {}
  explicit Exception(const char* message) : Exception(std::string(message)) {}
  // Qualified name of the error kind, as the log's exception field prints it.
  virtual std::string_view TypeName() const { return "kt450::Exception"; }
  // The whole message. what() ends at the first NUL, and a message that
  // quotes a value from outside (a request, the interlock) may hold one.
  const std::string& Message() const noexcept { return message_; }

 private:
  std::string message_;
};

// The whole message of any error: an Exception's own, else what().
inline std::string MessageOf(const std::exception& error) {
  if (const auto* own = dynamic_cast<const Exception*>(&error)) return own->Message();
  return error.what();
}

#define KT450_ERROR_KIND(Name, Base, Qualified, DefaultMessage)      \
  class Name : public Base {                                         \
   public:                                                           \
    Name() : Base(DefaultMessage) {}                                 \
    explicit Name(const std::string& message) : Base(message) {}     \
    std::string_view TypeName() const override { return Qualified; } \
  };

// General kinds, raised where the interlock code needs a common failure.
KT450_ERROR_KIND(InvalidOperationException, Exception, "kt450::InvalidOperationException",
                 "Operation is not valid due to the current state of the object.")
KT450_ERROR_KIND(NotSupportedException, Exception, "kt450::NotSupportedException",
                 "Specified method is not supported.")
KT450_ERROR_KIND(FormatException, Exception, "kt450::FormatException",
                 "One of the identified items was in an invalid format.")
KT450_ERROR_KIND(ArgumentOutOfRangeException, Exception, "kt450::ArgumentOutOfRangeException",
                 "Specified argument was out of the range of valid values.")
KT450_ERROR_KIND(OperationCanceledException, Exception, "kt450::OperationCanceledException",
                 "The operation was canceled.")
KT450_ERROR_KIND(TaskCanceledException, OperationCanceledException, "kt450::TaskCanceledException",
                 "A task was canceled.")
// A failure of the serial facility (open refused, device removed, stream error).
KT450_ERROR_KIND(IOException, Exception, "kt450::IOException", "I/O error occurred.")
// A number too large or too small for the type it is read into.
KT450_ERROR_KIND(OverflowException, Exception, "kt450::OverflowException",
                 "Arithmetic operation resulted in an overflow.")

// The interlock's own error kinds.
KT450_ERROR_KIND(InterlockReadException, InvalidOperationException, "kt450::InterlockReadException",
                 "Operation is not valid due to the current state of the object.")
KT450_ERROR_KIND(InterlockStateException, InvalidOperationException,
                 "kt450::InterlockStateException",
                 "Operation is not valid due to the current state of the object.")
KT450_ERROR_KIND(InterlockCalibrationException, InterlockStateException,
                 "kt450::InterlockCalibrationException",
                 "Operation is not valid due to the current state of the object.")
KT450_ERROR_KIND(InterlockConnectionException, InvalidOperationException,
                 "kt450::InterlockConnectionException",
                 "Operation is not valid due to the current state of the object.")

#undef KT450_ERROR_KIND

}  // namespace kt450
