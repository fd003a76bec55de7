// The kt450-service program from its command line: arguments, environment,
// the development endpoints, and a clean stop on SIGINT and SIGTERM.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>
#include <sys/syscall.h>

#include <boost/asio/ip/tcp.hpp>
#include <fstream>
#include <random>
#include <thread>

#include "service/embedded_files.hpp"
#include "test_host.hpp"
#include "tests/child_process.hpp"

extern char** environ;

namespace kt450::service::testing {
namespace {

class Program {
 public:
  Program(std::vector<std::string> args, std::vector<std::string> env) {
    std::random_device random;
    stderrPath_ =
        std::filesystem::temp_directory_path() / ("kt450-stderr-" + std::to_string(random()));
    std::vector<std::string> all{KT450_SERVICE_BINARY};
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
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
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
  std::string Stderr() const {
    std::ifstream in(stderrPath_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  pid_t pid_ = -1;
  std::filesystem::path stderrPath_;
};

std::uint16_t FreePort() {
  // Ports handed out by the kernel for a moment; the program binds it next.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

std::optional<HttpAnswer> Get(std::uint16_t port, std::string target,
                              std::vector<std::string> headers = {}) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      Connection connection(port);
      connection.Write(Request("GET", target, headers));
      return connection.Read();
    } catch (const std::runtime_error&) {
      std::this_thread::yield();  // the program is still starting
    }
  }
  return std::nullopt;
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

}  // namespace
}  // namespace kt450::service::testing
