// Serves the hub on a free loopback port for the tests that drive it with the
// official JavaScript client. Prints "listening on <port>" once it accepts and
// runs until it is sent SIGTERM or SIGINT. The options shorten the hub's
// intervals: --keep-alive-ms, --client-timeout-ms, --negotiation-timeout-ms.

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <string_view>

#include "service/app/kt450_hub.hpp"
#include "tests/service/hub_support/hub_test_listener.hpp"

namespace {

bool ReadMilliseconds(std::string_view argument, std::string_view name,
                      std::chrono::milliseconds& value) {
  if (!argument.starts_with(name) || argument.size() <= name.size() ||
      argument[name.size()] != '=') {
    return false;
  }
  const std::string_view number = argument.substr(name.size() + 1);
  long long count = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), count);
  if (ec != std::errc() || end != number.data() + number.size() || count <= 0) return false;
  value = std::chrono::milliseconds(count);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  kt450::service::HubServerOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (!ReadMilliseconds(argument, "--keep-alive-ms", options.Limits.KeepAliveInterval) &&
        !ReadMilliseconds(argument, "--client-timeout-ms", options.Limits.ClientTimeout) &&
        !ReadMilliseconds(argument, "--negotiation-timeout-ms",
                          options.Limits.NegotiationTimeout)) {
      std::fprintf(stderr, "unknown or malformed option: %s\n", argv[i]);
      return 2;
    }
  }
  boost::asio::io_context context;
  kt450::service::KT450Hub hub(nullptr, nullptr, nullptr, context.get_executor(), options);
  kt450::service::hub_testing::HubTestListener listener(
      context, hub, std::string(kt450::service::KT450Hub::Path));
  boost::asio::signal_set signals(context, SIGTERM, SIGINT);
  signals.async_wait([&context](boost::system::error_code, int) { context.stop(); });
  std::printf("listening on %u\n", static_cast<unsigned>(listener.Port()));
  std::fflush(stdout);
  context.run();
  return 0;
}
