#include "device/desktop_kt450_factory.hpp"

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <exception>
#include <string_view>
#include <utility>

#include "device/kt450_scope.hpp"
#include "device/log_failure.hpp"
#include "device/serial_port_medium.hpp"
#include "device/serial_ports.hpp"
#include "model/errors.hpp"
#include "model/log_message.hpp"

namespace kt450 {
namespace {

using namespace std::chrono_literals;

bool IsBlank(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// The name's last path segment: "ttyUSB0" for "/dev/ttyUSB0".
std::string_view LastSegment(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The listed port that `identifier` names, by its whole path or else by its
// last path segment.
std::optional<std::string> ListedPort(const std::vector<std::string>& ports,
                                      const std::string& identifier) {
  const auto whole = std::find(ports.begin(), ports.end(), identifier);
  if (whole != ports.end()) return *whole;
  const auto namesPort = [&identifier](const std::string& port) {
    return LastSegment(port) == identifier;
  };
  const auto segment = std::find_if(ports.begin(), ports.end(), namesPort);
  if (segment != ports.end()) return *segment;
  return std::nullopt;
}

Awaitable<std::shared_ptr<ICommunicationMedium>> OpenSerialPort(std::string port,
                                                                CancellationToken token) {
  co_return co_await SerialPortMedium::CreateAsync(std::move(port), std::move(token));
}

}  // namespace

DesktopKT450Factory::Platform DesktopKT450Factory::SerialPorts() {
  return {GetPortNames, OpenSerialPort, SteadyClock()};
}

DesktopKT450Factory::DesktopKT450Factory(std::shared_ptr<ILogger> logger, Platform platform)
    : logger_(std::move(logger)), platform_(std::move(platform)) {}

std::vector<std::string> DesktopKT450Factory::GetIdentifiers() {
  std::vector<std::string> ports = platform_.ListPorts();
  if (!lastPort_) return ports;
  const std::string& last = *lastPort_;
  std::stable_sort(ports.begin(), ports.end(), [&last](const std::string& a, const std::string& b) {
    const bool aIsLast = a == last;
    const bool bIsLast = b == last;
    if (aIsLast != bIsLast) return bIsLast;
    return a < b;
  });
  return ports;
}

Awaitable<std::shared_ptr<IKT450Scope>> DesktopKT450Factory::CreateScopeAsync(
    PortProgress progress, CancellationToken token) {
  try {
    const auto entry = co_await lock_.LockAsync(token);
    co_return co_await FindWindowsSerial(std::move(progress), token);
  } catch (const NotSupportedException& error) {
    LogMessage(logger_.get(), LogLevel::Error, error, "Unhandled code detected");
  }
  co_return nullptr;
}

Awaitable<std::shared_ptr<IKT450Scope>> DesktopKT450Factory::FindWindowsSerial(
    PortProgress progress, CancellationToken token) {
  std::vector<std::string> ports = platform_.ListPorts();
  std::reverse(ports.begin(), ports.end());
  if (lastPort_ && !IsBlank(*lastPort_)) {
    const auto last = std::find(ports.begin(), ports.end(), *lastPort_);
    if (last != ports.end()) std::rotate(ports.begin(), last, last + 1);
  }

  for (const std::string& port : ports) {
    if (token.IsCancellationRequested()) throw TaskCanceledException("Task was canceled");
    std::shared_ptr<ICommunicationMedium> medium;
    std::exception_ptr failure;
    try {
      LogMessage(logger_.get(), LogLevel::Debug, "Searching {Path}", port);
      progress("SearchingForInterlockOn", port);
      medium = co_await platform_.OpenMedium(port, token);
      auto scope =
          co_await KT450Scope::CreateAsync(medium, logger_, progress, token, platform_.Clock);
      lastPort_ = port;
      co_return scope;
    } catch (...) {
      failure = std::current_exception();
    }
    // A port that did not give a session gets its medium back first, so that
    // the next search finds it free.
    if (medium) co_await medium->DisposeAsync();
    LogFailure(logger_.get(), LogLevel::Debug, failure,
               "Error occured when attempting to find interlock");
  }

  progress("NoInterlockFoundOnPort", std::nullopt);
  if (token.IsCancellationRequested()) {
    throw TaskCanceledException("Task was canceled before finding an interlock");
  }
  throw InterlockConnectionException("No interlock is connected");
}

Awaitable<std::shared_ptr<IKT450Scope>> DesktopKT450Factory::RecoverInterlock(
    ByteSpan firmware, std::optional<std::string> identifier, RecoveryProgress progress,
    CancellationToken token) {
  const auto entry = co_await lock_.LockAsync(token);
  std::shared_ptr<ICommunicationMedium> medium;
  std::exception_ptr failure;
  bool cancelled = false;
  try {
    if (token.IsCancellationRequested()) throw TaskCanceledException("Task was canceled");
    const bool named = identifier && !IsBlank(*identifier);
    const std::optional<std::string> listed =
        named ? ListedPort(GetIdentifiers(), *identifier) : std::nullopt;
    const std::optional<std::string> port = named ? listed.value_or(*identifier) : lastPort_;
    progress("SearchingForInterlockOn",
             port ? std::optional<std::string_view>(*port) : std::nullopt, std::nullopt);
    // A name outside the list fails as the open of a port that is not there
    // does, without the name ever reaching the operating system.
    if (named && !listed) {
      throw SerialPortMedium::OpenFailure(
          *identifier, make_error_code(boost::system::errc::no_such_file_or_directory));
    }
    medium = co_await platform_.OpenMedium(port.value_or(""), token);
    // Whatever the boot loader said before the port was opened is of no use.
    co_await medium->ReadUntilQuietAsync(500ms, false, token);
  } catch (const OperationCanceledException&) {
    failure = std::current_exception();
    cancelled = true;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (cancelled) LogFailure(logger_.get(), LogLevel::Debug, failure, "Task cancelled received");
    if (medium) co_await medium->DisposeAsync();
    if (!cancelled) {
      LogFailure(logger_.get(), LogLevel::Debug, failure,
                 "Error occured when attempting to find interlock");
    }
    std::rethrow_exception(failure);
  }

  try {
    co_return co_await KT450Scope::RecoverInterlock(
        firmware, medium,
        [&progress](std::string_view step, std::optional<int> percentage) {
          progress(step, std::nullopt, percentage);
        },
        logger_, token, platform_.Clock);
  } catch (...) {
    failure = std::current_exception();
  }
  LogFailure(logger_.get(), LogLevel::Error, failure, "Unable to recover interlock");
  co_await medium->DisposeAsync();
  std::rethrow_exception(failure);
}

}  // namespace kt450
