// The kt450-service program from its command line: arguments, environment,
// the development endpoints, and a clean stop on SIGINT and SIGTERM.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>
#include <sys/syscall.h>

#include <boost/asio/ip/tcp.hpp>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "service/host/embedded_files.hpp"
#include "test_host.hpp"
#include "tests/child_process.hpp"

extern char** environ;

namespace kt450::service::testing {
namespace {

class Program {
 public:
  // `launcher`, when given, runs the service (found on the PATH).
  Program(std::vector<std::string> args, std::vector<std::string> env,
          std::vector<std::string> launcher = {}) {
    std::random_device random;
    stderrPath_ =
        std::filesystem::temp_directory_path() / ("kt450-stderr-" + std::to_string(random()));
    std::vector<std::string> all = std::move(launcher);
    all.push_back(KT450_SERVICE_BINARY);
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (entry.starts_with("XDG_CONFIG_HOME=") || entry.starts_with("KT450_ENVIRONMENT="))
        continue;
      environment.push_back(entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
      throw std::runtime_error("cannot start the service");
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ > 0) kt450::testing::StopChild(pid_, "kt450-service");
    std::filesystem::remove(stderrPath_);
  }

  // The exit code, once the process has ended within `bound`; -1 otherwise.
  int Wait(std::chrono::milliseconds bound = 10s) {
    const auto status = kt450::testing::WaitForExit(pid_, bound);
    if (!status) return -1;
    pid_ = -1;
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
  }
  void Signal(int number) { ::kill(pid_, number); }
  pid_t Pid() const { return pid_; }
  std::string Stderr() const;

 private:
  pid_t pid_ = -1;
  std::filesystem::path stderrPath_;
};

std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Program::Stderr() const { return FileText(stderrPath_); }

std::uint16_t FreePort() {
  // Ports handed out by the kernel for a moment; the program binds it next.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

std::optional<HttpAnswer> Send(std::uint16_t port, const std::string& request, bool ipv6 = false) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      Connection connection(port, ipv6);
      connection.Write(request);
      return connection.Read();
    } catch (const std::runtime_error&) {
      std::this_thread::yield();  // the program is still starting
    }
  }
  return std::nullopt;
}

std::optional<HttpAnswer> Get(std::uint16_t port, std::string target,
                              std::vector<std::string> headers = {}) {
  return Send(port, Request("GET", target, headers));
}

std::size_t Count(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// Polls the file until it holds `text`; false when `bound` passed first.
bool WaitForText(const std::filesystem::path& path, std::string_view text,
                 std::chrono::milliseconds bound = 10s) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (FileText(path).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

struct TempFolder {
  TempFolder() {
    std::random_device random;
    Path = std::filesystem::temp_directory_path() / ("kt450-app-" + std::to_string(random()));
    std::filesystem::create_directories(Path);
  }
  ~TempFolder() { std::filesystem::remove_all(Path); }
  std::filesystem::path Path;
};

TEST(Program, RefusesAPortThatIsNotANumberFrom1To65535) {
  for (std::string port : {"0", "65536", "abc", "80a", "", "-1", "8745 "}) {
    SCOPED_TRACE(port);
    TempFolder appData;
    Program program({port}, {"XDG_CONFIG_HOME=" + appData.Path.string()});
    EXPECT_NE(program.Wait(), 0);
    std::string message = program.Stderr();
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    EXPECT_NE(message.find("port"), std::string::npos);
  }
}

TEST(Program, ServesTheGivenPortLogsInTheGivenFolderAndStopsCleanly) {
  for (int stopSignal : {SIGTERM, SIGINT}) {
    TempFolder appData;
    std::uint16_t port = FreePort();
    Program program({std::to_string(port), "my-folder"},
                    {"XDG_CONFIG_HOME=" + appData.Path.string()});
    auto answer = Get(port, "/api/kt450/unknown");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Status, 404);
    EXPECT_EQ(Get(port, "/openapi/v1.json")->Status, 404) << "not outside development";
    EXPECT_EQ(Get(port, "/swagger/index.html")->Status, 404);
    EXPECT_TRUE(std::filesystem::exists(appData.Path / "my-folder" / "logs" / "internal-log.log"));
    program.Signal(stopSignal);
    EXPECT_EQ(program.Wait(), 0);
  }
}

TEST(Program, DevelopmentServesTheApiDescriptionAndTheBrowserPage) {
  TempFolder appData;
  std::uint16_t port = FreePort();
  Program program({std::to_string(port)},
                  {"XDG_CONFIG_HOME=" + appData.Path.string(), "KT450_ENVIRONMENT=Development"});
  auto document = Get(port, "/openapi/v1.json");
  ASSERT_TRUE(document);
  EXPECT_EQ(document->Status, 200);
  EXPECT_EQ(document->Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_NE(document->Body.find(R"("openapi":"3.0.1")"), std::string::npos);
  EXPECT_EQ(Get(port, "/openapi/v2.json")->Status, 404);
  EXPECT_EQ(Get(port, "/swagger")->Header("Location"), "/swagger/index.html");

  auto initializer = Get(port, "/swagger/swagger-initializer.js");
  EXPECT_NE(initializer->Body.find(R"(urls: [{ url: "/openapi/v1.json", name: "API v1" }])"),
            std::string::npos);
  for (const char* file :
       {"/swagger/index.html", "/swagger/swagger-ui-bundle.js", "/swagger/favicon-32x32.png"}) {
    SCOPED_TRACE(file);
    auto plain = Get(port, file, {"Accept-Encoding: identity"});
    auto packed = Get(port, file, {"Accept-Encoding: gzip, deflate, br"});
    EXPECT_EQ(plain->Status, 200);
    EXPECT_EQ(plain->Header("Content-Encoding"), std::nullopt);
    EXPECT_EQ(packed->Header("Content-Encoding"), "gzip");
    EXPECT_EQ(plain->Header("Content-Type"), packed->Header("Content-Type"));
    auto bytes = reinterpret_cast<const unsigned char*>(packed->Body.data());
    EXPECT_EQ(Gunzip({bytes, packed->Body.size()}, plain->Body.size()), plain->Body);
  }
  EXPECT_EQ(
      Get(port, "/swagger/index.html")->Body.find("<title>Swagger UI</title>") != std::string::npos,
      true);
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
}

TEST(Program, ServesTheRoutesOnTheSerialPortsAndTheHub) {
  TempFolder appData;
  std::uint16_t port = FreePort();
  Program program({std::to_string(port)}, {"XDG_CONFIG_HOME=" + appData.Path.string(),
                                           "KT450_SERIAL_PORTS=/dev/null/a:/dev/null/b"});
  auto ports = Get(port, "/api/kt450/ports");
  ASSERT_TRUE(ports);
  EXPECT_EQ(ports->Status, 200);
  EXPECT_EQ(ports->Body, R"(["/dev/null/a","/dev/null/b"])");
  EXPECT_EQ(Get(port, "/api/kt450/dispose")->Body, R"("Already disposed")");
  EXPECT_EQ(Get(port, "/api/kt450/conditions")->Body, R"("No scope exist")");
  auto overIPv6 = Send(port, Request("GET", "/api/kt450/ports", {}), true);
  ASSERT_TRUE(overIPv6);
  EXPECT_EQ(overIPv6->Body, ports->Body);

  // A NUL in the name cuts neither the answer nor the log line.
  auto recovery = Send(port, Request("POST", "/api/kt450/recover/ab%00cd", {}, "FW"));
  ASSERT_TRUE(recovery);
  EXPECT_EQ(recovery->Status, 500);
  EXPECT_EQ(recovery->Body,
            R"("Unable to open serial port \u0027ab\u0000cd\u0027: No such file or directory")");
  EXPECT_TRUE(WaitForText(appData.Path / "nalvorn" / "logs" / "interlocks.log",
                          "|ERROR|kt450::service::GlobalErrorHandler|Something went wrong "
                          "kt450::IOException: Unable to open serial port 'ab\\u0000cd': No such "
                          "file or directory\n"))
      << FileText(appData.Path / "nalvorn" / "logs" / "interlocks.log");

  Connection negotiate(port);
  negotiate.Write(Request("POST", "/kt-450/negotiate?negotiateVersion=1", {}, ""));
  auto negotiated = negotiate.Read();
  EXPECT_EQ(negotiated.Status, 200);
  EXPECT_NE(negotiated.Body.find(R"("transport":"WebSockets")"), std::string::npos)
      << negotiated.Body;

  // Neither port opens: the search fails and is answered after the pause.
  auto connect = Get(port, "/api/kt450");
  ASSERT_TRUE(connect);
  EXPECT_EQ(connect->Status, 500);
  EXPECT_EQ(connect->Body, R"("No interlock is connected")");
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
}

TEST(Program, WithoutArgumentsListensOn8745AndLogsUnderNalvorn) {
  try {
    Connection probe(8745);
    GTEST_SKIP() << "something else listens on 8745";
  } catch (const std::runtime_error&) {
  }
  TempFolder appData;
  Program program({}, {"XDG_CONFIG_HOME=" + appData.Path.string()});
  auto answer = Get(8745, "/kt-450");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Status, 400) << "the hub takes WebSocket connections only";
  EXPECT_TRUE(std::filesystem::exists(appData.Path / "nalvorn" / "logs" / "internal-log.log"));
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
}

// Either loopback address taken by another program fails the start, naming
// it: a client of that address would otherwise reach the other program.
TEST(Program, FailsToStartWhenEitherLoopbackAddressIsInUse) {
  for (auto address : {boost::asio::ip::address(boost::asio::ip::address_v4::loopback()),
                       boost::asio::ip::address(boost::asio::ip::address_v6::loopback())}) {
    SCOPED_TRACE(address.to_string());
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor held(io, {address, 0});
    std::uint16_t port = held.local_endpoint().port();
    std::string url = address.is_v6() ? "http://[::1]:" : "http://127.0.0.1:";
    TempFolder appData;
    Program program({std::to_string(port)}, {"XDG_CONFIG_HOME=" + appData.Path.string()});
    EXPECT_EQ(program.Wait(), 1);
    EXPECT_EQ(program.Stderr(),
              "Unhandled exception. kt450::IOException: Failed to bind to address " + url +
                  std::to_string(port) + ": address already in use.\n");
  }
}

// Where the machine has no IPv6 loopback (here a network namespace of its
// own with IPv6 off), the service is served on 127.0.0.1 alone and says so.
TEST(Program, WithoutAnIPv6LoopbackListensOnIPv4AloneWithAWarning) {
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace needs root";
  TempFolder appData;
  std::uint16_t port = 8745;
  Program program({std::to_string(port)}, {"XDG_CONFIG_HOME=" + appData.Path.string()},
                  {"unshare", "--net", "sh", "-c",
                   "ip link set lo up && sysctl -qw net.ipv6.conf.lo.disable_ipv6=1 && "
                   "exec \"$0\" \"$@\""});
  auto log = appData.Path / "nalvorn" / "logs" / "interlocks.log";
  const std::string warning =
      "|WARN|kt450::http::Host|Unable to bind to http://localhost:8745 on the IPv6 loopback "
      "interface: 'Cannot assign requested address'. \n";
  if (!WaitForText(log, warning)) {
    if (program.Wait(0ms) != -1 && program.Stderr().find("unshare") != std::string::npos)
      GTEST_SKIP() << "no network namespace here: " << program.Stderr();
    FAIL() << FileText(log) << program.Stderr();
  }
  // The client joins the service's namespace on a thread of its own.
  std::optional<HttpAnswer> answer;
  std::thread client([&] {
    int ns = ::open(("/proc/" + std::to_string(program.Pid()) + "/ns/net").c_str(), O_RDONLY);
    if (ns >= 0 && ::setns(ns, CLONE_NEWNET) == 0) answer = Get(port, "/api/kt450/unknown");
    if (ns >= 0) ::close(ns);
  });
  client.join();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Status, 404);
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
}

// A log folder that cannot be made is reported on the console once, the
// service serves on, and the log is written again once the folder can be.
TEST(Program, AnUnwritableLogIsReportedOnceWhileTheServiceServesOn) {
  TempFolder appData;
  auto logs = appData.Path / "nalvorn" / "logs";
  std::filesystem::create_directories(logs.parent_path());
  std::ofstream(logs) << "a file where the folder belongs";
  std::uint16_t port = FreePort();
  Program program({std::to_string(port)}, {"XDG_CONFIG_HOME=" + appData.Path.string()});
  const std::string report = " Error Failed writing to target \"Renderer\": cannot open " +
                             (logs / "interlocks.log").string() + ": Not a directory\n";
  auto failedRecovery = [&] {
    auto answer = Send(port, Request("POST", "/api/kt450/recover/nothing", {}, "FW"));
    return answer ? answer->Status : 0;
  };
  EXPECT_EQ(failedRecovery(), 500);
  EXPECT_EQ(failedRecovery(), 500);
  std::string console = program.Stderr();
  EXPECT_EQ(Count(console, report), 1u) << console;
  EXPECT_EQ(Count(console, " Error Failed writing to the diagnostic log: cannot open " +
                               (logs / "internal-log.log").string() + ": Not a directory\n"),
            1u)
      << console;

  std::filesystem::remove(logs);
  EXPECT_EQ(failedRecovery(), 500);
  EXPECT_TRUE(WaitForText(logs / "interlocks.log",
                          "|ERROR|kt450::service::GlobalErrorHandler|Something went wrong "));
  EXPECT_EQ(Count(program.Stderr(), "\n"), Count(console, "\n")) << program.Stderr();
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
}

// Seconds since midnight of a log line's time stamp.
double LineTime(std::string_view line) {
  return std::stoi(std::string(line.substr(11, 2))) * 3600 +
         std::stoi(std::string(line.substr(14, 2))) * 60 +
         std::stod(std::string(line.substr(17, 7)));
}

// With its descriptors used up by connections, the service still writes its
// log, and its accept failures, retried every few milliseconds, reach the
// log once a second.
TEST(Program, WithTheDescriptorsUsedUpTheAcceptFailureIsLoggedOnceASecond) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' own checks need descriptors (UBSan's vptr check opens a pipe)";
#endif
  TempFolder appData;
  std::uint16_t port = FreePort();
  Program program({std::to_string(port)}, {"XDG_CONFIG_HOME=" + appData.Path.string()},
                  {"sh", "-c", "ulimit -n 48 && exec \"$0\" \"$@\""});
  ASSERT_EQ(Get(port, "/api/kt450/unknown")->Status, 404);
  auto log = appData.Path / "nalvorn" / "logs" / "interlocks.log";
  const std::string warning =
      "|WARN|kt450::http::Host|Accepting a connection failed: Too many open files \n";
  std::vector<std::unique_ptr<Connection>> held;
  for (int i = 0; i < 80; ++i) held.push_back(std::make_unique<Connection>(port));
  ASSERT_TRUE(WaitForText(log, warning)) << FileText(log);
  // The first warning came once the descriptors ran out; wait for the next.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (Count(FileText(log), warning) < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  std::vector<double> times;
  std::istringstream lines(FileText(log));
  for (std::string line; std::getline(lines, line);)
    if ((line + "\n").find(warning) != std::string::npos) times.push_back(LineTime(line));
  ASSERT_GE(times.size(), 3u);
  for (std::size_t i = 1; i < times.size(); ++i)
    EXPECT_GE(times[i] - times[i - 1], 0.99) << "warning " << i;

  held.clear();
  auto answer = Get(port, "/api/kt450/unknown");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Status, 404);
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
}

}  // namespace
}  // namespace kt450::service::testing
