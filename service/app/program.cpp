#include "service/app/program.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <charconv>
#include <chrono>
#include <csignal>
#include <iostream>
#include <optional>
#include <string>

#include "device/desktop_kt450_factory.hpp"
#include "service/app/application_data_folder.hpp"
#include "service/app/error_handler.hpp"
#include "service/app/host_environment.hpp"
#include "service/app/kt450_hub.hpp"
#include "service/app/minimal_api.hpp"
#include "service/app/open_file_limit.hpp"
#include "service/app/scope_store.hpp"
#include "service/host/json_text.hpp"
#include "service/host/logging.hpp"
#include "service/host/logging_configuration.hpp"
#include "service/host/service_host.hpp"
#include "service/hub/hub_clients.hpp"

namespace kt450::service {
namespace {

std::optional<std::uint16_t> ParsePort(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535)
    return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

int RunProgram(int argc, char** argv) {
  std::string portText = argc > 1 ? argv[1] : "8745";
  auto port = ParsePort(portText);
  if (!port) {
    std::cerr << "kt450-service: the port must be a number from 1 to 65535, not \"" << portText
              << "\"\n";
    return 2;
  }
  try {
    std::string folder = argc > 2 ? argv[2] : "nalvorn";
    bool development = IsDevelopment(EnvironmentName());
    std::string configuration = LoggingConfiguration::LOGGING_CONFIGURATION(folder, development);
    auto appData = ApplicationDataFolder();
    auto loggers = std::make_shared<LoggerFactory>(
        configuration,
        LoggingOptions{appData, appData / folder / "logs" / "internal-log.log", development});
    RaiseOpenFileLimit();

    // The io_context outlives everything that does I/O on it; on a stop the
    // hub's connections and the stored session are closed first, so that
    // their coroutines end while it still runs.
    boost::asio::io_context io(1);
    ServiceProvider services;
    auto factory =
        std::make_shared<DesktopKT450Factory>(loggers->CreateLogger("kt450::DesktopKT450Factory"));
    auto store = std::make_shared<ScopeStore>();
    auto hub = std::make_shared<KT450Hub>(
        factory, loggers->CreateLogger("kt450::service::KT450Hub"), store, io.get_executor());
    services.Add<ILoggerFactory>(loggers);
    services.Add<IKT450Factory>(factory);
    services.Add(store);
    services.Add<IHubClients>(hub);
    services.Add(std::make_shared<JsonStringWriters>(ContractJsonStringWriters()));

    auto errorHandler = std::make_shared<GlobalErrorHandler>(
        loggers->CreateLogger(GlobalErrorHandler::kCategory), IsValidationException);
    ServiceHost host(io, services, HostOptions{*port, development}, std::move(errorHandler));
    host.MountHub(hub.get());
    MinimalApi::UseMinimalApi(host);
    host.Start();

    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    boost::asio::steady_timer grace(io);
    signals.async_wait([&](const boost::system::error_code& ec, int) {
      if (ec) return;
      host.Stop();
      hub->Stop();
      // The session's port is closed while its io_context still runs, and a
      // request still running stores none after this.
      store->Stop();
      // Connections that were closed need a few turns of the loop to end.
      grace.expires_after(std::chrono::milliseconds(200));
      grace.async_wait([&](const boost::system::error_code&) { io.stop(); });
    });
    io.run();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "Unhandled exception. " << ExceptionText(e) << "\n";
    return 1;
  }
}

}  // namespace kt450::service
