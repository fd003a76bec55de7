// Times the HTTP host, run by hand (bench/pipeline.sh):
//   kt450-http-bench latency PORT COUNT RAW-REQUEST   round trips on one keep-alive connection
//   kt450-http-bench hold PORT COUNT                  COUNT connections open at once, each answered
//   kt450-http-bench startup BINARY PORT              process start to the first answered request
//   kt450-http-bench inprocess COUNT                  a host with a JSON body route, then latency

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "service/app/error_handler.hpp"
#include "service/app/scope_store.hpp"
#include "service/host/json_text.hpp"
#include "service/host/route_builder.hpp"
#include "service/host/service_host.hpp"
#include "service/hub/hub_clients.hpp"

#include "raw_http.hpp"

namespace {

using namespace kt450::bench;
using Clock = std::chrono::steady_clock;

std::string Unescape(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'r' || text[i + 1] == 'n')) {
      out += text[i + 1] == 'r' ? '\r' : '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

int Latency(int port, int count, const std::string& request) {
  int fd = Connect(port);
  if (fd < 0) return std::perror("connect"), 1;
  std::string buffer;
  for (int i = 0; i < count / 10 + 1; ++i) RoundTrip(fd, request, buffer);  // warm up
  std::vector<double> micros;
  micros.reserve(count);
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    if (RoundTrip(fd, request, buffer) == 0) return std::fprintf(stderr, "connection lost\n"), 1;
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  std::printf("answer: %s\n", buffer.substr(0, buffer.find("\r\n")).c_str());
  std::printf("requests %d  median %.1f us  p90 %.1f us  p99 %.1f us\n", count, micros[count / 2],
              micros[count * 9 / 10], micros[count * 99 / 100]);
  ::close(fd);
  return 0;
}

int Hold(int port, int count) {
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    int fd = Connect(port);
    if (fd < 0) return std::fprintf(stderr, "connection %d refused\n", i), 1;
    fds.push_back(fd);
  }
  std::string request = "GET /kt-450/held HTTP/1.1\r\nHost: localhost\r\n\r\n", buffer;
  int answered = 0;
  for (int fd : fds) answered += RoundTrip(fd, request, buffer) != 0;
  std::printf("connections held %d, answered %d\n", count, answered);
  for (int fd : fds) ::close(fd);
  return answered == count ? 0 : 1;
}

int Startup(const char* binary, int port) {
  std::string portText = std::to_string(port);
  char* argv[] = {const_cast<char*>(binary), portText.data(), nullptr};
  std::string request = "GET /api/kt450/dispose HTTP/1.1\r\nHost: localhost\r\n\r\n", buffer;
  auto start = Clock::now();
  pid_t pid;
  if (posix_spawn(&pid, binary, nullptr, nullptr, argv, environ) != 0)
    return std::perror("spawn"), 1;
  bool answered = false;
  while (!answered && Clock::now() - start < std::chrono::seconds(5)) {
    int fd = Connect(port);
    if (fd < 0) continue;
    answered = RoundTrip(fd, request, buffer) != 0;
    ::close(fd);
  }
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!answered) return std::fprintf(stderr, "no answer\n"), 1;
  std::printf("start to first answer %.1f ms, exit code %d\n", ms, WEXITSTATUS(status));
  return 0;
}

class NoClients final : public kt450::service::IHubClients {
 public:
  void SendAll(std::string_view, std::string) override {}
};

struct Command {
  int Altitude;
};

int InProcess(int count) {
  using namespace kt450::service;
  boost::asio::io_context io(1);
  ServiceProvider services;
  services.Add(std::make_shared<ScopeStore>());
  services.Add<IHubClients>(std::make_shared<NoClients>());
  ServiceHost host(io, services, HostOptions{0, false},
                   std::make_shared<GlobalErrorHandler>(nullptr, nullptr));
  BodyContract<Command> contract{
      "CalibrateCommand",
      [](std::string_view text) {
        auto value = boost::json::parse(text);
        return Command{static_cast<int>(value.at("altitude").as_int64())};
      },
      ""};
  MapPost(
      host.Api(), "calibrate",
      [](Command command, ScopeStore&, kt450::CancellationToken) {
        return Result::Ok(WriteJsonString(std::to_string(command.Altitude)));
      },
      FromBody<Command>{"command", contract}, FromServices<ScopeStore>{"store", "ScopeStore"},
      FromAborted{"cancellationToken"});
  host.Start();
  std::thread thread([&] { io.run(); });
  std::string body = R"({"altitude":1200})";
  std::string request =
      "POST /api/kt450/calibrate HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  int rc = Latency(host.Port(), count, request);
  boost::asio::post(io, [&] { io.stop(); });
  thread.join();
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "latency" && argc == 5)
    return Latency(std::atoi(argv[2]), std::atoi(argv[3]), Unescape(argv[4]));
  if (mode == "hold" && argc == 4) return Hold(std::atoi(argv[2]), std::atoi(argv[3]));
  if (mode == "startup" && argc == 4) return Startup(argv[2], std::atoi(argv[3]));
  if (mode == "inprocess" && argc == 3) return InProcess(std::atoi(argv[2]));
  std::fprintf(stderr, "usage: see the top of bench/http_bench.cpp\n");
  return 2;
}
